// The helpers both classes share: records of the list, the functions of the
// sibling modules called by name, and scope-name suffixes.
#include "duderuro/namefacts/scopename_core.h"
#include "duderuro/suitestash/internal.h"

namespace suitestash {
namespace {

// module.name(args...) with the attribute looked up now.
template <class... A>
PyObject* CallByName(PyObject* module, PyObject* name, A... args) {
  Ref fn = kit::ModuleAttr(module, name);
  if (!fn) return nullptr;
  PyObject* argv[] = {args...};
  return PyObject_Vectorcall(fn.get(), argv, sizeof...(A), nullptr);
}

// Whether the record's type text is `kind`: two interned texts are equal only
// when they are one object.
int SameKind(PyObject* type, PyObject* kind) {
  if (type == kind) return 1;
  if (PyUnicode_CheckExact(type) && PyUnicode_CHECK_INTERNED(type) && PyUnicode_CHECK_INTERNED(kind)) return 0;
  return PyObject_RichCompareBool(type, kind, Py_EQ);
}

// The kind test of stmtspan found by name: done in place while the module
// still holds the function it held at load.
int KindTest(PyObject* fn_name, PyObject* loaded, PyObject* logical, stmtspan::Kind a, stmtspan::Kind b) {
  Ref fn = kit::ModuleAttr(gStmtspanModule, fn_name);
  if (!fn) return -1;
  if (fn.get() == loaded && Py_IS_TYPE(logical, StmtSpanType())) {
    PyObject* type = AsRecord(logical)->fType;
    for (PyObject* kind : {gStmtspan.String(a), gStmtspan.String(b)}) {
      const int same = SameKind(type, kind);
      if (same != 0) return same;
    }
    return 0;
  }
  Ref r = Ref::steal(PyObject_CallOneArg(fn.get(), logical));
  return r ? PyObject_IsTrue(r.get()) : -1;
}

// logical.<method>(name); on a record, while its class still holds the
// method it held at load, the operation is taken from the record's table.
template <auto Slot>
bool CallSetter(PyObject* logical, PyObject* method, PyObject* loaded, PyObject* name) {
  if (Py_IS_TYPE(logical, StmtSpanType()) && _PyType_Lookup(StmtSpanType(), method) == loaded)
    return stmtspan::Imports::Call<Slot>(AsRecord(logical), name) == 0;
  PyObject* argv[] = {logical, name};
  Ref r = Ref::steal(PyObject_VectorcallMethod(method, argv, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  return static_cast<bool>(r);
}

bool IndexResult(PyObject* r, Py_ssize_t& out) { return r && kit::ToSsize(r, out); }

// The search namefacts' scope-name core runs on, as namefacts runs it.
using LeafSearch = quickpath::StateSearch<gQuickpath>;

}  // namespace

bool InitOverList(PyObject* self, PyObject* logical_list, PyObject** list_field) {
  if (!kit::ExpectType(logical_list, &PyList_Type, true, kit::Match::Exact)) return false;
  Ref no_args = Ref::steal(PyTuple_New(0));
  if (!no_args || gDestroyable.destroyable.type->tp_init(self, no_args.get(), nullptr) < 0) return false;
  kit::Assign(*list_field, Py_NewRef(logical_list));
  return true;
}

Py_ssize_t ListLength(PyObject* list) {
  if (list == Py_None) {
    PyErr_SetString(gBuiltins.TypeError, "object of type 'NoneType' has no len()");
    return -1;
  }
  return PyObject_Length(list);
}

StmtSpanObject* RecordAt(PyObject* list, Py_ssize_t i) {
  if (!PyList_Check(list)) {
    if (list == Py_None) {
      PyErr_SetString(gBuiltins.TypeError, "'NoneType' object is not subscriptable");
    } else {
      kit::ExpectType(list, &PyList_Type, false);
    }
    return nullptr;
  }
  if (i < 0 || i >= PyList_GET_SIZE(list)) {
    PyErr_SetString(gBuiltins.IndexError, "list index out of range");
    return nullptr;
  }
  PyObject* item = PyList_GET_ITEM(list, i);
  return IsRecord(item) ? AsRecord(item) : nullptr;
}

int IsScopeStart(PyObject* logical) {
  return KindTest(kit::Interned<"IsScopeStartLogical">(), gLoadedIsScopeStart, logical,
                  stmtspan::KindNamed("kClassDef"), stmtspan::KindNamed("kFunctionDef"));
}

int IsWhitespace(PyObject* logical) {
  return KindTest(kit::Interned<"IsWhitespaceLogical">(), gLoadedIsWhitespace, logical, stmtspan::KindNamed("kComment"),
                  stmtspan::KindNamed("kBlankLine"));
}

bool SetScopeName(PyObject* logical, PyObject* name) {
  return CallSetter<&stmtspan::StmtSpanVTable::SetScopeName>(logical, kit::Interned<"SetScopeName">(),
                                                             gLoadedSetScopeName, name);
}

bool SetLocalScopeName(PyObject* logical, PyObject* name) {
  return CallSetter<&stmtspan::StmtSpanVTable::SetLocalScopeName>(logical, kit::Interned<"SetLocalScopeName">(),
                                                                  gLoadedSetLocalScopeName, name);
}

int IsClassLine(StmtSpanObject* r) {
  PyObject* kind = gStmtspan.String(stmtspan::KindNamed("kClassDef"));
  return r->fType == kind ? 1 : PyObject_RichCompareBool(r->fType, kind, Py_EQ);
}

bool FindIndexOfLogical(PyObject* list, PyObject* logical, Py_ssize_t& out) {
  Ref r = Ref::steal(CallByName(gQuickpathModule, kit::Interned<"FindIndexOfLogical">(), list, logical));
  return IndexResult(r.get(), out);
}

bool IndexForLineno(PyObject* list, Py_ssize_t lineno, Py_ssize_t& out) {
  Ref line = Ref::steal(PyLong_FromSsize_t(lineno));
  if (!line) return false;
  Ref r = Ref::steal(CallByName(gQuickpathModule, kit::Interned<"IndexForLineno">(), list, line.get()));
  return IndexResult(r.get(), out);
}

bool SplitIndex(PyObject* leaf, Ref& name, Py_ssize_t& index) {
  Ref split = Ref::steal(gNamefacts.api.SplitScopeNameFromSuffixes(leaf));
  if (!split) return false;
  Ref parts[3];
  if (!kit::Unpack(split.get(), parts)) return false;
  name = std::move(parts[0]);
  return kit::ToSsize(parts[1].get(), index);
}

PyObject* AppendIndex(PyObject* name, Py_ssize_t index) {
  Ref i = Ref::steal(PyLong_FromSsize_t(index));
  return i ? gNamefacts.api.AppendScopeSuffixes(name, i.get(), Py_None) : nullptr;
}

int LeafHasIndex(PyObject* name) {
  Ref fn = kit::ModuleAttr(gNamefactsModule, kit::Interned<"LeafScopeNameHasIndex">());
  if (!fn) return -1;
  if (fn.get() == gLoadedLeafHasIndex && PyUnicode_CheckExact(name)) {
    // namefacts' own test, done here on the name's UTF-8 bytes; a name the
    // search cannot read is left to the call, to raise as it raises.
    if (const std::optional<std::string_view> text = kit::Utf8View(name)) {
      LeafSearch search;
      bool has = false;
      if (namefacts::core::LeafHasIndex(search, *text, has) == namefacts::core::Status::kOk) return has ? 1 : 0;
    }
    PyErr_Clear();
  }
  PyObject* argv[] = {name};
  Ref r = Ref::steal(PyObject_Vectorcall(fn.get(), argv, 1, nullptr));
  return r ? PyObject_IsTrue(r.get()) : -1;
}

bool SameText(PyObject* a, PyObject* b) {
  if (a == b) return true;
  if (!PyUnicode_Check(a) || !PyUnicode_Check(b)) return false;
  return PyUnicode_Compare(a, b) == 0;
}

PyObject* FullNameForScopeDefByName(PyObject* logical) {
  return CallByName(gModule, kit::Interned<"GetFullNameForScopeDef">(), logical);
}

}  // namespace suitestash
