// Rows with flags and open defaults: integer arguments that the Python
// method takes by the truth value of any object and that an override
// receives as bools (kit::FlagArgs, kit::Flags), and values of an optional
// block whose default is the implementation's own ("end=..."), under class
// lookup and under the engine's policy, which fills in omitted defaults.
#include <Python.h>

#include "kit/kit.hpp"

namespace kitflags {
namespace {

struct SpanObject;
using RangeOption = kit::Optional<Py_ssize_t, Py_ssize_t>;

struct SpanVTable {
  kit::Virtual<PyObject*(SpanObject* self, PyObject* text, const RangeOption* opt)> Cut;
  kit::Virtual<PyObject*(SpanObject* self, PyObject* name, Py_ssize_t depth, int upper, int strip)> Label;
  kit::Virtual<PyObject*(SpanObject* self, PyObject* text, const kit::Optional<int, Py_ssize_t>* opt)> Trim;
};

struct SpanObject {
  PyObject_HEAD const SpanVTable* vtab;
};

PyTypeObject* gByClassType = nullptr;
PyTypeObject* gEngineType = nullptr;
SpanVTable gByClassVTable{};
SpanVTable gEngineVTable{};

// (count given, start, end): an end not given is the text's length.
PyObject* Cut(SpanObject*, PyObject* text, const RangeOption* opt) {
  const Py_ssize_t length = PyObject_Length(text);
  if (length < 0) return nullptr;
  const int count = opt ? opt->count : 0;
  return Py_BuildValue("(inn)", count, kit::OptionalOr<0>(opt, Py_ssize_t{0}), kit::OptionalOr<1>(opt, length));
}

// (name, depth, upper, strip) as the implementation sees them.
PyObject* Label(SpanObject*, PyObject* name, Py_ssize_t depth, int upper, int strip) {
  return Py_BuildValue("(Onii)", name, depth, upper, strip);
}

// (count given, strip, keep): keep not given is the text's length.
PyObject* Trim(SpanObject*, PyObject* text, const kit::Optional<int, Py_ssize_t>* opt) {
  const Py_ssize_t length = PyObject_Length(text);
  if (length < 0) return nullptr;
  const int count = opt ? opt->count : 0;
  return Py_BuildValue("(iin)", count, kit::OptionalOr<0>(opt, 1), kit::OptionalOr<1>(opt, length));
}

using CutOp = kit::Op<"Cut", &SpanVTable::Cut, Cut, "text", "start=0", "end=...">;
struct LabelOp : kit::Op<"Label", &SpanVTable::Label, Label, "name", "depth", "upper=False", "*", "strip=True">,
                 kit::FlagArgs<2, 3> {};
using TrimOp = kit::Flags<kit::Op<"Trim", &SpanVTable::Trim, Trim, "text", "strip=True", "keep=...">, 1>;

template <class Policy, PyTypeObject** Type>
struct Maker {
  using Ops = kit::Operations<Policy, CutOp, LabelOp, TrimOp>;
  static bool Make(PyObject* m, const char* name, SpanVTable& vt) {
    Ops::Fill(vt);
    using C = kit::Class<SpanObject, kit::Fields<SpanObject>, Maker>;
    if (!C::Make(m, {.name = name, .flags = Py_TPFLAGS_BASETYPE, .methods = Ops::Methods(), .vtable = &vt}))
      return false;
    *Type = C::type;
    return true;
  }
};

// --- Calls through the table ------------------------------------------------------------

SpanObject* AsSpan(PyObject* o) {
  PyTypeObject* type = PyObject_TypeCheck(o, gEngineType) ? gEngineType : gByClassType;
  return kit::ExpectType(o, type, false, kit::Match::Subclass) ? reinterpret_cast<SpanObject*>(o) : nullptr;
}

// CallCut(span, text, *range): the range values given are counted.
PyObject* CallCut(PyObject* o, PyObject* text, PyObject* range) {
  SpanObject* s = AsSpan(o);
  if (!s) return nullptr;
  RangeOption opt{static_cast<int>(PyTuple_GET_SIZE(range)), {0, 0}};
  if (opt.count > 2) return PyErr_Format(PyExc_TypeError, "at most two range values");
  if (opt.count > 0 && !kit::Convert<Py_ssize_t>::FromPy(PyTuple_GET_ITEM(range, 0), std::get<0>(opt.values)))
    return nullptr;
  if (opt.count > 1 && !kit::Convert<Py_ssize_t>::FromPy(PyTuple_GET_ITEM(range, 1), std::get<1>(opt.values)))
    return nullptr;
  return s->vtab->Cut(s, text, &opt);
}

PyObject* CallLabel(PyObject* o, PyObject* name, Py_ssize_t depth, int upper, int strip) {
  SpanObject* s = AsSpan(o);
  return s ? s->vtab->Label(s, name, depth, upper, strip) : nullptr;
}

// CallTrim(span, text, strip): strip given as a number (0, 1, 7).
PyObject* CallTrim(PyObject* o, PyObject* text, int strip) {
  SpanObject* s = AsSpan(o);
  const kit::Optional<int, Py_ssize_t> opt{1, {strip, 0}};
  return s ? s->vtab->Trim(s, text, &opt) : nullptr;
}

PyMethodDef kFunctions[] = {
    kit::Def<"CallCut", CallCut, "span", "text", "*range">::Function(),
    kit::Def<"CallLabel", CallLabel, "span", "name", "depth", "upper", "strip">::Function(),
    kit::Def<"CallTrim", CallTrim, "span", "text", "strip">::Function(),
    kit::kEnd,
};

struct SetUp {
  static bool MakeClasses(PyObject* m) {
    return Maker<kit::ByClass<&gByClassType>, &gByClassType>::Make(m, "kitflags.CByClass", gByClassVTable) &&
           Maker<kit::Engine<&gEngineType>, &gEngineType>::Make(m, "kitflags.CEngine", gEngineVTable);
  }
  static bool Body(PyObject* m) { return PyModule_AddFunctions(m, kFunctions) == 0; }
};

}  // namespace

using ThisModule = kit::Module<"kitflags", SetUp>;

}  // namespace kitflags

PyMODINIT_FUNC PyInit_kitflags() { return kitflags::ThisModule::Init(); }
