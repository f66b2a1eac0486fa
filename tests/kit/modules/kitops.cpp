// Classes whose operations are declared as rows, one class per lookup
// policy, and module functions that call the operations through the tables
// the way other modules do.
#include <Python.h>

#include "embedded/kHelperSource.h"
#include "kit/kit.hpp"

namespace kitops {
namespace {

using kit::Ref;

// Each struct refers to the other: the table's signatures take the object, and the object holds a
// pointer to the table.
struct ItemObject;

// The order of the slots is the layout that calls through `vtab` rely on. LeafVTable adds its
// slots after these, which is why a leaf's table can also be read as this type.
struct ItemVTable {
  kit::Virtual<double(ItemObject* self)> Area;
  // A null `opt` is allowed and reads as no optional value given.
  kit::Virtual<PyObject*(ItemObject* self, double factor, const kit::Optional<PyObject*, int>* opt)> Scale;
  kit::Virtual<PyObject*(ItemObject* self, PyObject* sep, PyObject* parts)> Join;
  kit::Virtual<int(ItemObject* self)> IsEmpty;
  kit::Virtual<PyObject*(ItemObject* self)> Text;
};

// A derived table: one more slot.
struct LeafVTable : ItemVTable {
  // Fails with -2, while SizeOf below fails with -1; the callers test for these values.
  kit::Virtual<Py_ssize_t(ItemObject* self, Py_ssize_t n)> Count;
  kit::Virtual<int(ItemObject* self, PyObject* other)> SizeOf;
};

struct ItemObject {
  // Typed as the base table in every class. The leaf's own slots are reached by a downcast, after
  // a check for gLeafType.
  PyObject_HEAD const ItemVTable* vtab;
  double fSize;
};

using ItemFields = kit::Fields<ItemObject, kit::Field<"fSize", &ItemObject::fSize, 0>>;

// One class per policy, all of the same layout.
PyTypeObject* gByClassType = nullptr;
PyTypeObject* gByInstanceType = nullptr;
PyTypeObject* gEngineType = nullptr;
// Also the leaf's base, so it has to be set before the leaf is made.
PyTypeObject* gNodeType = nullptr;
PyTypeObject* gLeafType = nullptr;

// One table per class, because Maker::Make fills each with the entries of its own policy.
ItemVTable gByClassVTable{};
ItemVTable gByInstanceVTable{};
ItemVTable gEngineVTable{};
ItemVTable gNodeVTable{};
LeafVTable gLeafVTable{};

// A size of 3 gives 9. A square is never -1.0, so that value can only come from elsewhere, such as
// an override.
double Area(ItemObject* self) { return self->fSize * self->fSize; }

// (factor, around, times, the number of optional values given)
PyObject* Scale(ItemObject* self, double factor, const kit::Optional<PyObject*, int>* opt) {
  // A null record and a count of 0 look the same in the result. With size 2, factor 1.5 and one
  // optional value x, the tuple is (3.0, x, 1, 1).
  const int given = opt ? opt->count : 0;
  return Py_BuildValue("(dOii)", self->fSize * factor, kit::OptionalOr<0>(opt, Py_None), kit::OptionalOr<1>(opt, 1),
                       given);
}

PyObject* Join(ItemObject*, PyObject* sep, PyObject* parts) { return PyUnicode_Join(sep, parts); }

// Gives 0 or 1, which leaves negative values free to report a failure.
int IsEmpty(ItemObject* self) { return self->fSize == 0; }

PyObject* Text(ItemObject*) { return PyUnicode_FromString("item"); }
// Takes the place of Text in the leaf's table, through kit::Override in LeafOps.
PyObject* LeafText(ItemObject*) { return PyUnicode_FromString("leaf"); }

// The size is cut to a whole number before it is multiplied: size 2.5 and n 3 give 6, not 7.
Py_ssize_t Count(ItemObject* self, Py_ssize_t n) {
  if (n < 0) {
    PyErr_SetString(PyExc_ValueError, "negative count");
    return -2;  // the row's error value
  }
  return n * static_cast<Py_ssize_t>(self->fSize);
}

// A number result in a list whose policy reads truth values.
int SizeOf(ItemObject*, PyObject* other) { return static_cast<int>(reinterpret_cast<ItemObject*>(other)->fSize); }

// The rows, shared by every class; the node's text must be a str.
using AreaOp = kit::Op<"Area", &ItemVTable::Area, Area>;
using ScaleOp = kit::Op<"Scale", &ItemVTable::Scale, Scale, "factor", "around=None", "*", "times=1">;
// The separator's class is checked by the Python method (None passes).
struct JoinOp : kit::Doc<kit::Op<"Join", &ItemVTable::Join, Join, "sep", "*parts">, "Joins the parts with sep.">,
                kit::ArgClasses<kit::StrArg<0>> {};
using IsEmptyOp = kit::Op<"IsEmpty", &ItemVTable::IsEmpty, IsEmpty>;
struct TextOp : kit::Op<"Text", &ItemVTable::Text, Text> {
  // Both C implementations return a str, so this check matters for results from other sources,
  // such as an override.
  static bool CheckResult(PyObject* r) { return kit::ExpectType(r, &PyUnicode_Type, false); }
};
struct CountOp : kit::Op<"Count", &LeafVTable::Count, Count, "n=2"> {
  // Has to stay equal to what Count returns for a negative n and to what CallCount compares with.
  static constexpr Py_ssize_t kError = -2;
  static constexpr const char* kDoc = "n times the size.";
};

// The policy is the only thing that varies, so differences between the four classes come from the
// lookup and not from the rows.
template <class Policy>
using ItemOps = kit::Operations<Policy, AreaOp, ScaleOp, JoinOp, IsEmptyOp, TextOp>;

using ByClassOps = ItemOps<kit::ByClass<&gByClassType>>;
using ByInstanceOps = ItemOps<kit::ByInstance<&gByInstanceType>>;
using EngineOps = ItemOps<kit::Engine<&gEngineType>>;
using NodeOps = ItemOps<kit::ForPythonSubclasses<>>;
// Its own conversions, a checked argument class and a doc.
struct SizeOfOp : kit::TypedParam<kit::Op<"SizeOf", &LeafVTable::SizeOf, SizeOf, "other">, 0, &gNodeType> {
  using conversions = kit::Conversions;
  static constexpr const char* kDoc = "The other node's size as a whole number.";
};
// The leaf: a C subclass of the node with its own text and two more slots.
using LeafOps = kit::Operations<kit::ForPythonSubclasses<>, kit::Override<TextOp, LeafText>, CountOp, SizeOfOp>;

// Python code may call `__init__` again on the same object; this only overwrites a number, so
// nothing has to be released first.
int Init(ItemObject* self, double size) {
  self->fSize = size;
  return 0;
}

// Maker passes itself to kit::Class as a tag. The five classes share object type and fields, so
// without the tag they would all name one kit::Class and share its `type`.
template <class Ops, PyTypeObject** Type>
struct Maker {
  // The table's type is a parameter so that Ops::Fill sees the leaf's table with its two extra
  // slots.
  template <class VT>
  static bool Make(PyObject* m, const char* name, VT& vt, PyObject* base = nullptr) {
    // Filled before the class is given the table's address, so the class never gets an empty
    // table.
    Ops::Fill(vt);
    using C = kit::Class<ItemObject, ItemFields, Maker>;
    if (!C::Make(m, {.name = name,
                     .flags = Py_TPFLAGS_BASETYPE,
                     .methods = Ops::Methods(),
                     .init = kit::Def<"__init__", Init, "size">::Init(),
                     .vtable = &vt,
                     .base = base}))
      return false;
    *Type = C::type;
    return true;
  }
};

// --- Calls through the table, as another module makes them --------------------------

ItemObject* AsItem(PyObject* o) { return reinterpret_cast<ItemObject*>(o); }

// Subclasses pass too, which is how a leaf gets through although gLeafType is not in the list: its
// base is the node.
bool IsItem(PyObject* o) {
  for (PyTypeObject* t : {gByClassType, gByInstanceType, gEngineType, gNodeType}) {
    if (PyObject_TypeCheck(o, t)) return true;
  }
  return kit::UnexpectedType(o, "item");
}

PyObject* CallArea(PyObject* o) {
  if (!IsItem(o)) return nullptr;
  const double r = AsItem(o)->vtab->Area(AsItem(o));
  // An override may really return -1.0, so only a pending exception makes it a failure.
  if (r == -1.0 && PyErr_Occurred()) return nullptr;
  return PyFloat_FromDouble(r);
}

// given: how many of the optional values are passed (0, 1 or 2).
PyObject* CallScale(PyObject* o, double factor, PyObject* around, int times, int given) {
  if (!IsItem(o)) return nullptr;
  // Both values are always stored and `given` decides which count: with given 1, `times` is
  // carried along but Scale reports its default 1.
  const kit::Optional<PyObject*, int> opt{given, {around, times}};
  // A negative `given` sends a null record, the other way of giving no options.
  return AsItem(o)->vtab->Scale(AsItem(o), factor, given < 0 ? nullptr : &opt);
}

// `parts` arrives as one tuple because the slot takes the `*parts` of the Python method as a
// single object.
PyObject* CallJoin(PyObject* o, PyObject* sep, kit::Typed<&PyTuple_Type, false> parts) {
  if (!IsItem(o)) return nullptr;
  return AsItem(o)->vtab->Join(AsItem(o), sep, parts);
}

PyObject* CallIsEmpty(PyObject* o) {
  if (!IsItem(o)) return nullptr;
  const int r = AsItem(o)->vtab->IsEmpty(AsItem(o));
  // A negative result is enough to signal failure here, since a truth value is not negative.
  if (r < 0) return nullptr;
  return PyLong_FromLong(r);
}

PyObject* CallText(PyObject* o) {
  if (!IsItem(o)) return nullptr;
  return AsItem(o)->vtab->Text(AsItem(o));
}

PyObject* CallCount(PyObject* o, Py_ssize_t n) {
  if (!PyObject_TypeCheck(o, gLeafType)) {
    PyErr_SetString(PyExc_TypeError, "Expected leaf");
    return nullptr;
  }
  // The downcast holds only after the leaf check above: the other classes' tables end before
  // Count.
  const Py_ssize_t r = static_cast<const LeafVTable*>(AsItem(o)->vtab)->Count(AsItem(o), n);
  // A size of -2.0 with n 1 gives -2 as a proper result, so the exception has to be checked as
  // well.
  if (r == -2 && PyErr_Occurred()) return nullptr;
  return PyLong_FromSsize_t(r);
}

PyObject* CallSizeOf(PyObject* o, PyObject* other) {
  if (!PyObject_TypeCheck(o, gLeafType)) {
    PyErr_SetString(PyExc_TypeError, "Expected leaf");
    return nullptr;
  }
  const int r = static_cast<const LeafVTable*>(AsItem(o)->vtab)->SizeOf(AsItem(o), other);
  // A size of -1.0 also gives -1; the pending exception tells the two apart.
  if (r == -1 && PyErr_Occurred()) return nullptr;
  return PyLong_FromLong(r);
}

// --- Class options: a bounded free list, a hidden callable class ---------------------

struct TokenObject {
  PyObject_HEAD PyObject* fValue;
};
using TokenFields = kit::Fields<TokenObject, kit::Field<"fValue", &TokenObject::fValue, kit::kVisited>>;
using Token = kit::Class<TokenObject, TokenFields>;

// (first, rest): a plain method taking *rest.
PyObject* TokenCollect(PyObject*, PyObject* first, int times, PyObject* rest) {
  return Py_BuildValue("(OiO)", first, times, rest);
}
PyMethodDef kTokenMethods[] = {kit::Def<"Collect", TokenCollect, "first", "times", "*rest">::Method(), kit::kEnd};

// Lets Python code watch the free list, which SetUp bounds at 2 objects.
PyObject* TokenFreeCount() { return PyLong_FromSize_t(Token::free_count()); }

struct CallbackObject {
  PyObject_HEAD PyObject* fTarget;
};
using CallbackFields = kit::Fields<CallbackObject, kit::Field<"fTarget", &CallbackObject::fTarget, kit::kVisited>>;
using Callback = kit::Class<CallbackObject, CallbackFields>;

// `kwds` is null in a call without keywords, which PyObject_Call accepts.
PyObject* CallbackCall(PyObject* self, PyObject* args, PyObject* kwds) {
  return PyObject_Call(reinterpret_cast<CallbackObject*>(self)->fTarget, args, kwds);
}

// A callable over `target`, of a class that is no module attribute.
PyObject* MakeCallback(PyObject* target) {
  // Allocates directly, without going through the class's constructor or initializer.
  PyObject* o = Callback::type->tp_alloc(Callback::type, 0);
  if (!o) return nullptr;
  // The argument is borrowed and the callback outlives this call, so it needs a reference of its
  // own.
  reinterpret_cast<CallbackObject*>(o)->fTarget = Py_NewRef(target);
  return o;
}

PyType_Slot kCallbackSlots[] = {{Py_tp_call, reinterpret_cast<void*>(&CallbackCall)}, {0, nullptr}};

PyMethodDef kFunctions[] = {
    kit::Def<"TokenFreeCount", TokenFreeCount>::Function(),
    kit::Def<"MakeCallback", MakeCallback, "target">::Function(),
    kit::Def<"CallArea", CallArea, "item">::Function(),
    kit::Def<"CallScale", CallScale, "item", "factor", "around", "times", "given">::Function(),
    kit::Def<"CallJoin", CallJoin, "item", "sep", "parts">::Function(),
    kit::Def<"CallIsEmpty", CallIsEmpty, "item">::Function(),
    kit::Def<"CallText", CallText, "item">::Function(),
    kit::Def<"CallCount", CallCount, "item", "n">::Function(),
    kit::Def<"CallSizeOf", CallSizeOf, "item", "other">::Function(),
    kit::kEnd,
};

struct SetUp {
  static bool MakeClasses(PyObject* m) {
    if (!(Maker<ByClassOps, &gByClassType>::Make(m, "kitops.CByClass", gByClassVTable) &&
          Maker<ByInstanceOps, &gByInstanceType>::Make(m, "kitops.CByInstance", gByInstanceVTable) &&
          Maker<EngineOps, &gEngineType>::Make(m, "kitops.CEngine", gEngineVTable) &&
          Maker<NodeOps, &gNodeType>::Make(m, "kitops.CNode", gNodeVTable)))
      return false;
    if (!Token::Make(
            m, {.name = "kitops.CToken", .flags = Py_TPFLAGS_BASETYPE, .methods = kTokenMethods, .free_list = 2}) ||
        !Callback::Make(m, {.name = "kitops._CCallback", .slots = kCallbackSlots, .hidden = true}))
      return false;
    // Has to run after the node's table is filled and before the leaf's rows are. LeafOps has no
    // rows for Area, Scale, Join and IsEmpty, which come from the node; done later, this step
    // would put the node's Text back over the leaf's.
    kit::Inherit(gLeafVTable, gNodeVTable);
    return Maker<LeafOps, &gLeafType>::Make(m, "kitops.CLeaf", gLeafVTable, reinterpret_cast<PyObject*>(gNodeType));
  }
  static bool Body(PyObject* m) {
    // The functions are added first so that the helper source can already find them in the module.
    return PyModule_AddFunctions(m, kFunctions) == 0 && kit::RunSource(m, kHelperSource, kHelperSourceFile);
  }
};

}  // namespace

using ThisModule = kit::Module<"kitops", SetUp>;

}  // namespace kitops

// The import system looks for PyInit_ followed by the module's name, so this has to agree with the
// "kitops" given to kit::Module.
PyMODINIT_FUNC PyInit_kitops() { return kitops::ThisModule::Init(); }
