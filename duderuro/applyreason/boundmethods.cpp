// CCallableSupport, bound methods: an unbound method reached through an
// instance or a class becomes a method record, bound to the type it was
// reached through; builtin staticmethod and classmethod decorators are
// recognised.
#include "duderuro/applyreason/methodops.h"
#include "duderuro/deducer/deducer.h"
#include "environment/reasonnotes/reasonnotes.h"

namespace applyreason {

namespace {

using kit::Ref;

// A flag constant of reasonnotes, read from the module at each call.
template <kit::FixedString Name>
bool ReadFlag(long& flag) {
  Ref module = Ref::steal(PyImport_ImportModule("duderuro.reasonnotes"));
  Ref value = module ? kit::Attr<Name>(module.get()) : Ref();
  if (!value) return false;
  flag = PyLong_AsLong(value.get());
  // -1 is both a valid value and PyLong_AsLong's error result, so it counts as a failure only with
  // an exception pending.
  return !(flag == -1 && PyErr_Occurred());
}

// Whether the record of the defining class defines `name`, scope indices
// ignored: 1, 0, or -1 with an exception set.
int DefinesName(PyObject* cls_record, PyObject* name) {
  SingleT* cls = AsSingle(cls_record, "DefinedNameMatches");
  if (!cls) return -1;
  const int r = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::DefinedNameMatches>(cls, name, 0, 1);
  // Narrowed to exactly -1, 0 or 1 because MakeBoundMethod compares the result with 1.
  return r < 0 ? -1 : (r ? 1 : 0);
}

}  // namespace

// Replaces the first kPrefixLen bytes with kMethodPrefix and, unless leaf_subscripts is None,
// inserts that text before the "(" that Find reports. If the rest of the record were "f(a)" and
// the subscripts "[T]", the result would be the method prefix followed by "f[T](a)".
PyObject* BuildBoundMethodInfoBytes(Self*, PyObject* unbound_ibytes, PyObject* leaf_subscripts) {
  if (unbound_ibytes == Py_None) {
    kit::NotSubscriptable(unbound_ibytes);
    return nullptr;
  }
  if (!kit::ExpectType(unbound_ibytes, &PyBytes_Type, false, kit::Match::Subclass)) return nullptr;
  PyObject* prefix = *gNamefacts.api.kMethodPrefix;
  const Py_ssize_t prefix_len = *gNamefacts.api.kPrefixLen;
  const char* b = PyBytes_AS_STRING(unbound_ibytes);
  const Py_ssize_t n = PyBytes_GET_SIZE(unbound_ibytes);
  // Clamped for records shorter than the prefix: with a prefix length of 8 and a 5-byte record,
  // from is 5 and nothing is copied after the new prefix.
  const Py_ssize_t from = std::min(prefix_len, n);
  std::string out(PyBytes_AS_STRING(prefix), static_cast<std::size_t>(PyBytes_GET_SIZE(prefix)));
  if (leaf_subscripts == Py_None) {
    out.append(b + from, static_cast<std::size_t>(n - from));
    return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
  }
  Py_ssize_t insert = gNamefacts.Find(unbound_ibytes, kit::Interned<"(">());
  if (insert < -1) return nullptr;
  // Without a "(" the subscripts go at the end of the record.
  if (insert == -1) insert = n;
  // A "]" just before the insertion point means subscripts are already there, a case with no rule,
  // so it raises while kit::gAssertions is set.
  if (insert > 1 && b[insert - 1] == ']' && kit::gAssertions) {
    PyErr_SetString(PyExc_AssertionError, "UNIMPLEMENTED");
    return nullptr;
  }
  Ref leaf = Ref::steal(textkit::gApi.AsUtf8(leaf_subscripts, nullptr));
  if (!leaf || !kit::ExpectType(leaf.get(), &PyBytes_Type, false)) return nullptr;
  // Keeps the insertion point out of the replaced prefix. With from 8 and a "(" at 3, cut - from
  // would be negative and the cast would turn it into a huge length.
  const Py_ssize_t cut = std::max(from, insert);
  out.append(b + from, static_cast<std::size_t>(cut - from));
  out.append(PyBytes_AS_STRING(leaf.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(leaf.get())));
  out.append(b + cut, static_cast<std::size_t>(n - cut));
  return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

// Gives the decorator's text as a new reference when "staticmethod" or "classmethod" names the
// builtin, None when the record is not a def or has no such decorator, and null on an error. The
// first match in decorator order wins.
PyObject* GetBuiltinMethodDecorator(Self* self, PyObject* single_obj, PyObject* ctx) {
  SingleT* single = AsSingle(single_obj, "IsDef");
  if (!single) return nullptr;
  const int is_def = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsDef>(single);
  if (is_def <= 0) return is_def < 0 ? nullptr : kit::NewNone();
  // A record without "@" is answered here, before the costlier scope lookups and unpacking.
  const Py_ssize_t at = gNamefacts.Find(single->ibytes, kit::Interned<"@">());
  if (at < -1) return nullptr;
  if (at == -1) return kit::NewNone();
  Ref defined = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScope>(single));
  ScopeT* scope = defined ? AsScope(defined.get(), "Parent") : nullptr;
  // Python evaluates decorators in the scope that encloses the def, so their names are resolved in
  // the parent scope.
  Ref parent = scope ? Ref::steal(namefacts::Imports::Call<&namefacts::ScopeVTable::Parent>(scope, 0)) : Ref();
  ScopeT* parent_scope = parent ? AsScope(parent.get(), "ExprIn") : nullptr;
  if (!parent_scope) return nullptr;
  Ref unpacked = Ref::steal(static_cast<const VT*>(self->vtab)->GetUnpackedDefInfo(self, single_obj));
  if (!unpacked) return nullptr;
  Ref decorators = kit::Attr<"decorators">(unpacked.get());
  if (!decorators) return nullptr;
  Ref found = Ref::borrow(Py_None);
  const bool ok = kit::ForEach(decorators.get(), [&](PyObject* text) {
    if (!PyUnicode_Check(text) || (PyUnicode_CompareWithASCIIString(text, "staticmethod") != 0 &&
                                   PyUnicode_CompareWithASCIIString(text, "classmethod") != 0))
      return true;
    // The spelling alone proves nothing, since a source file can define its own staticmethod; the
    // name must also resolve to the builtin.
    Ref term = Ref::steal(gNamefacts.ExprIn(parent_scope, text));
    if (!term) return false;
    if (self->fEngine == Py_None) return kit::NoneHasNo("IsNameBuiltin");
    const int builtin = deducer::Imports::IsNameBuiltin(self->fEngine, term.get(), ctx);
    if (builtin < 0) return false;
    if (!builtin) return true;
    found = Ref::borrow(text);
    return false;
  });
  // The callback returns false both to stop at a match and to report an error, so found has to be
  // tested before ok.
  if (found.get() != Py_None) return found.release();
  return ok ? kit::NewNone() : nullptr;
}

// Binds a method to the type it was reached through, given by before_scope. The same record comes
// back, as a new reference, when there is nothing to bind: no callable details, no parent class,
// not a method, a static method, or a plain method reached through a class.
PyObject* MakeBoundMethod(Self* self, PyObject* single_obj, PyObject* before_scope, PyObject* ctx) {
  if (self->fDetailsStore == Py_None) {
    kit::NoneHasNo("GetDetails");
    return nullptr;
  }
  Ref details = StoreDetails(self->fDetailsStore, single_obj, ctx);
  if (!details || !kit::ConvertType(details.get(), gCallableDetailsType)) return nullptr;
  if (details.get() == Py_None) return Py_NewRef(single_obj);
  auto* callable = reinterpret_cast<reasonnotes::CallableDetailsObject*>(details.get());
  long is_method = 0, is_static = 0, is_class_method = 0;
  if (!ReadFlag<"kIsMethodFlag">(is_method) || !ReadFlag<"kIsStaticMethodFlag">(is_static) ||
      !ReadFlag<"kIsClassMethodFlag">(is_class_method))
    return nullptr;
  const long flags = static_cast<long>(callable->fMethodFlags);
  if (callable->fParentDetails == Py_None || !(flags & is_method) || (flags & is_static)) return Py_NewRef(single_obj);
  Ref cls_record = kit::Attr<"fPrimarySingle">(callable->fParentDetails);
  ScopeT* before = cls_record ? AsScope(before_scope, "name") : nullptr;
  if (!before) return nullptr;
  const int instance = gNamefacts.api.IsInstanceScope(before->name);
  if (instance < 0) return nullptr;
  Ref binding = Ref::borrow(before_scope);
  int own_class = 0;
  if (flags & is_class_method) {
    // A class method binds to the class even when reached through an instance, so the instance
    // name is first turned into its class name at the same location.
    if (instance) {
      Ref cls_name = Ref::steal(gNamefacts.api.GetClassForInstanceName(before->name));
      binding =
          cls_name ? Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.Scope(before->loc, cls_name.get(), nullptr)))
                   : Ref();
      if (!binding) return nullptr;
    }
    auto* b = reinterpret_cast<ScopeT*>(binding.get());
    SingleT* cls = AsSingle(cls_record.get(), "loc");
    own_class = cls ? kit::Equal(b->loc, cls->loc) : -1;
    // Equal locations are not enough, as one file can hold many classes; the name has to match
    // too. A -1 from either test falls through to the error return below.
    if (own_class == 1) own_class = DefinesName(cls_record.get(), b->name);
  } else {
    // In Python, C.f on a plain method gives the function itself with no bound argument, so the
    // record stays as it is.
    if (!instance) return Py_NewRef(single_obj);
    Ref cls_name = Ref::steal(gNamefacts.api.GetClassForInstanceName(before->name));
    own_class = cls_name ? DefinesName(cls_record.get(), cls_name.get()) : -1;
    // own_class is 1 only if AsSingle accepted cls_record inside DefinesName, which is what the
    // cast relies on.
    if (own_class == 1) own_class = kit::Equal(before->loc, reinterpret_cast<SingleT*>(cls_record.get())->loc);
  }
  if (own_class < 0) return nullptr;
  SingleT* single = AsSingle(single_obj, "loc");
  if (!single) return nullptr;
  Ref leaf = Ref::borrow(Py_None);
  // Reached through the defining class, the record needs no subscripts and leaf stays None. For
  // another type, such as a subclass, its hint is put in brackets: a hint that prints as
  // "pkg.Child" becomes "[pkg.Child]".
  if (!own_class) {
    Ref record_scope =
        Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.Scope(single->loc, single->scope_name, nullptr)));
    Ref hint = record_scope ? Ref::steal(GetTypeHintForScope(self, binding.get(), record_scope.get())) : Ref();
    leaf = hint ? Ref::steal(PyUnicode_FromFormat("[%S]", hint.get())) : Ref();
    if (!leaf) return nullptr;
  }
  Ref ibytes = Ref::steal(BuildBoundMethodInfoBytes(self, single->ibytes, leaf.get()));
  if (!ibytes) return nullptr;
  Ref replace = kit::Attr<"_replace">(single_obj);
  Ref kwargs = replace ? Ref::steal(Py_BuildValue("{sO}", "ibytes", ibytes.get())) : Ref();
  // PyObject_Call requires an argument tuple even when everything is passed by keyword.
  Ref empty = kwargs ? Ref::steal(PyTuple_New(0)) : Ref();
  return empty ? PyObject_Call(replace.get(), empty.get(), kwargs.get()) : nullptr;
}

}  // namespace applyreason
