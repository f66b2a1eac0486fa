// CreateClassInstInfo: the record of a class's instance scope, made of the
// class record and the records of its methods.
#include "duderuro/nestwalker/classinstinfo.h"

#include "duderuro/nestwalker/namefactscalls.h"

namespace nestwalker {

namespace {

// The `for_scope` of a record's key.
Ref KeyScope(PyObject* info) {
  Ref key = kit::Attr<"key">(info);
  return key ? kit::Attr<"for_scope">(key.get()) : Ref();
}

// The (for_loc, for_scope) pair of a record's key.
Ref KeyPair(PyObject* info) {
  // Each step runs only if the one before it succeeded, so an empty result carries the first
  // error. The same chaining is used throughout these functions.
  Ref key = kit::Attr<"key">(info);
  Ref loc = key ? kit::Attr<"for_loc">(key.get()) : Ref();
  Ref scope = loc ? kit::Attr<"for_scope">(key.get()) : Ref();
  return scope ? Ref::steal(PyTuple_Pack(2, loc.get(), scope.get())) : Ref();
}

// kInstancePrefix followed by the class's nest facts bytes past their kind.
Ref InstanceScopeBytes(PyObject* cls_info) {
  Ref ibytes = kit::Attr<"scope_ibytes">(cls_info);
  Ref prefix = NamefactsValue<"kInstancePrefix">();
  Ref prefix_len = prefix ? NamefactsValue<"kPrefixLen">() : Ref();
  if (!ibytes || !prefix_len) return Ref();
  if (!kit::ExpectType(ibytes.get(), &PyBytes_Type, false) || !kit::ExpectType(prefix.get(), &PyBytes_Type, false))
    return Ref();
  const Py_ssize_t skip = PyLong_AsSsize_t(prefix_len.get());
  // A negative length is an error only when an exception is set, because -1 is also what a failed
  // conversion returns.
  if (skip < 0 && PyErr_Occurred()) return Ref();
  const std::string_view text(PyBytes_AS_STRING(ibytes.get()), PyBytes_GET_SIZE(ibytes.get()));
  const std::string_view head(PyBytes_AS_STRING(prefix.get()), PyBytes_GET_SIZE(prefix.get()));
  // substr throws when the start lies past the end, so the start is capped at the text's size.
  // Skipping 2 of 10 bytes leaves 8; skipping 5 of 3 leaves nothing, and the result is the prefix
  // alone.
  const std::string_view rest = text.substr(std::min<std::size_t>(static_cast<std::size_t>(skip), text.size()));
  std::string out;
  out.reserve(head.size() + rest.size());
  out.append(head).append(rest);
  return Ref::steal(PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size())));
}

// The `__class__` entry: a set term and the type hint Type[<class>], scoped
// to the class's parent.
Ref ClassEntry(PyObject* cls_scope) {
  Ref typing_dot = NamefactsValue<"kTypingModuleSymbolDotStr">();
  Ref hint_prefix = typing_dot ? NamefactsValue<"kTypeHintPrefix">() : Ref();
  Ref set_prefix = hint_prefix ? NamefactsValue<"kSetPrefix">() : Ref();
  if (!set_prefix) return Ref();
  // Both parts are formatted with str(), so a class scope Outer.Inner gives the typing prefix
  // followed by Type[Outer.Inner].
  Ref hint = Ref::steal(PyUnicode_FromFormat("%SType[%S]", typing_dot.get(), cls_scope));
  Ref hint_bytes = hint ? Ref::steal(singlescope::AsUtf8(hint.get())) : Ref();
  Ref hint_info = hint_bytes ? Ref::steal(PyBytes_FromFormat("%s%s", PyBytes_AsString(hint_prefix.get()),
                                                             PyBytes_AsString(hint_bytes.get())))
                             : Ref();
  Ref parent = hint_info ? CallNamefacts<"ParentScopeName">(cls_scope) : Ref();
  Ref scoped = parent ? CallNamefacts<"PrefixWithLocationAndScope">(hint_info.get(), Py_None, parent.get()) : Ref();
  if (!scoped || !kit::ExpectType(scoped.get(), &PyBytes_Type, false)) return Ref();
  // The set prefix comes first and a semicolon separates it from the scoped hint: with S and H for
  // the two byte strings, the entry is S;H.
  return Ref::steal(PyBytes_FromFormat("%s;%s", PyBytes_AsString(set_prefix.get()), PyBytes_AsString(scoped.get())));
}

// Sorts the caller's own list in place. The key function is fetched from the module by name and
// passed as a keyword, the only way list.sort accepts it. Methods with scopes C.b and C.a end up
// as C.a, C.b, and equal scopes keep their order.
bool SortByScope(PyObject* method_info_list) {
  Ref key_func = kit::Attr<"_MethodInfoSortKey">(gModule);
  Ref sort = key_func ? kit::Attr<"sort">(method_info_list) : Ref();
  Ref no_args = sort ? Ref::steal(PyTuple_New(0)) : Ref();
  Ref kwargs = no_args ? Ref::steal(Py_BuildValue("{sO}", "key", key_func.get())) : Ref();
  Ref done = kwargs ? Ref::steal(PyObject_Call(sort.get(), no_args.get(), kwargs.get())) : Ref();
  return static_cast<bool>(done);
}

Ref Merge(PyObject* record, PyObject* cls_info, PyObject* method_info_list) {
  Ref nestfacts = kit::Attr<"nestfacts">(gModule);
  Ref others = nestfacts ? Ref::steal(PyList_New(1)) : Ref();
  if (!others) return Ref();
  // PyList_SET_ITEM takes over a reference, while cls_info is only borrowed, hence the new one.
  // The class record travels as a one-element list, apart from the methods.
  PyList_SET_ITEM(others.get(), 0, Py_NewRef(cls_info));
  return kit::CallMethod<"MergeNestFactsSeq">(nestfacts.get(), record, others.get(), method_info_list);
}

// Maps each (location, scope) pair to the disk_mtime of its record, the class first and then the
// methods. If two records share a pair, the later one's time replaces the earlier.
bool SetScopesSeen(PyObject* record, PyObject* cls_info, PyObject* method_info_list) {
  Ref seen = Ref::steal(PyDict_New());
  if (!seen) return false;
  auto add = [&](PyObject* info) {
    Ref pair = KeyPair(info);
    Ref mtime = pair ? kit::Attr<"disk_mtime">(info) : Ref();
    return mtime && PyDict_SetItem(seen.get(), pair.get(), mtime.get()) == 0;
  };
  if (!add(cls_info)) return false;
  // The size is read again on each pass and the item is held, because the attribute reads inside
  // add can run code that changes the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(method_info_list); ++i) {
    Ref info = Ref::borrow(PyList_GET_ITEM(method_info_list, i));
    if (!add(info.get())) return false;
  }
  return kit::SetAttr<"scope_seen_dict">(record, seen.get());
}

// The entry point for Python callers, which checks the argument types. C++ callers go straight to
// CreateClassInstInfo, which tests only for None and for a list.
PyObject* PyCreateClassInstInfo(PyObject* cls_info, PyObject* method_info_list, PyObject* scan_name) {
  if (!kit::ArgType(cls_info, gNestfacts.nestFacts.type, "cls_info", false, kit::Match::Subclass) ||
      !kit::ArgType(method_info_list, &PyList_Type, "method_info_list", false, kit::Match::Subclass))
    return nullptr;
  return CreateClassInstInfo(cls_info, method_info_list, scan_name);
}

PyObject* MethodInfoSortKey(PyObject* method_info) {
  if (!kit::ArgType(method_info, gNestfacts.nestFacts.type, "method_info", false, kit::Match::Subclass)) return nullptr;
  return KeyScope(method_info).release();
}

// SortByScope looks up `_MethodInfoSortKey` on the module, so that name has to stay the same in
// both places.
PyMethodDef kFunctions[] = {
    kit::Def<"CreateClassInstInfo", PyCreateClassInstInfo, "cls_info", "method_info_list", "scan_name">::Function(),
    kit::Def<"_MethodInfoSortKey", MethodInfoSortKey, "method_info">::Function(),
    kit::kEnd,
};

}  // namespace

// Builds a record for the instance scope, gives it a `__class__` entry, then merges in the class
// and its methods. Returns a new reference, or null with an exception set. The caller's
// method_info_list is left sorted by scope.
PyObject* CreateClassInstInfo(PyObject* cls_info, PyObject* method_info_list, PyObject* scan_name) {
  if (cls_info == Py_None) {
    kit::NoneHasNo("key");
    return nullptr;
  }
  if (!PyList_Check(method_info_list)) {
    kit::ExpectType(method_info_list, &PyList_Type, false, kit::Match::Subclass);
    return nullptr;
  }
  Ref cls_key = kit::Attr<"key">(cls_info);
  Ref loc = cls_key ? kit::Attr<"for_loc">(cls_key.get()) : Ref();
  Ref cls_scope = loc ? kit::Attr<"for_scope">(cls_info) : Ref();
  Ref inst_scope = cls_scope ? CallNamefacts<"GetInstanceNameForClass">(cls_scope.get()) : Ref();
  if (!inst_scope) return nullptr;
  Ref key = Ref::steal(singlescope::NewKey(loc.get(), inst_scope.get(), scan_name, loc.get(), inst_scope.get()));
  Ref ibytes = key ? InstanceScopeBytes(cls_info) : Ref();
  Ref mtime = ibytes ? kit::Attr<"disk_mtime">(cls_info) : Ref();
  Ref incomplete = mtime ? kit::Attr<"incomplete">(cls_info) : Ref();
  if (!incomplete) return nullptr;
  Ref record =
      Ref::steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(gNestfacts.nestFacts.type), key.get(),
                                              ibytes.get(), mtime.get(), incomplete.get(), nullptr));
  Ref inst = record ? kit::Attr<"inst_type_equivs">(record.get()) : Ref();
  if (!inst) return nullptr;
  // A new record may have None here. The fresh dict must be set on the record too, or the entry
  // added below would be lost with the local reference.
  if (inst.get() == Py_None) {
    inst = Ref::steal(PyDict_New());
    if (!inst || !kit::SetAttr<"inst_type_equivs">(record.get(), inst.get())) return nullptr;
  }
  Ref entry = ClassEntry(cls_scope.get());
  // The entry goes in before Merge, so that the record already carries it when it is merged.
  if (!entry || PyObject_SetItem(inst.get(), kit::Interned<"__class__">(), entry.get()) < 0) return nullptr;
  // Sorting first makes the merge order depend on the scopes and not on the order in which the
  // methods were passed.
  if (!SortByScope(method_info_list)) return nullptr;
  Ref merged = Merge(record.get(), cls_info, method_info_list);
  // The dict of seen scopes is set on the object Merge returned, since that is the one handed to
  // the caller.
  if (!merged || !SetScopesSeen(merged.get(), cls_info, method_info_list)) return nullptr;
  return merged.release();
}

bool AddClassInstInfoFunctions(PyObject* m) { return PyModule_AddFunctions(m, kFunctions) == 0; }

}  // namespace nestwalker
