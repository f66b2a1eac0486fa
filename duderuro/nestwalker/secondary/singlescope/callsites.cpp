// The call items of a scope: what a recorded call calls (defs and type
// hints; a class by its constructor methods, an instance by its class's
// __call__), and the hand-over of the argument types to the callees'
// scopes and to the generic methods among them.
#include "duderuro/nestwalker/secondary/singlescope/secondaryscan.h"

namespace nestwalker::secondaryscan {

namespace {

// Resolves `fully_scoped` with the holder's engine in `ctx`.
Ref Resolve(Self* self, PyObject* fully_scoped, PyObject* ctx) {
  // An empty Ref stands for failure here, both when the holder is gone and when the call itself
  // fails, so callers need to test only the result.
  SharedObjectsObject* shared = Shared(self);
  return shared ? kit::CallMethod<"Resolve">(shared->fDeducer, fully_scoped, ctx) : Ref();
}

// The callables while they are built: the engine's set until the first
// change, then a copy of it.
class Callables {
 public:
  // Keeps the engine's own set without copying it; the copy is made by Own() just before the first
  // change.
  explicit Callables(PyObject* answer) : set_(Ref::borrow(answer)) {}

  // PySet_Discard gives 0 for a member that is not in the set, so only a negative result, an
  // error, counts as failure.
  bool Discard(PyObject* member) { return Own() && PySet_Discard(set_.get(), member) >= 0; }
  bool Add(PyObject* member) { return Own() && PySet_Add(set_.get(), member) == 0; }
  bool AddAll(PyObject* members) {
    return Own() && kit::ForEach(members, [&](PyObject* m) { return PySet_Add(set_.get(), m) == 0; });
  }
  // The set to hand to an operation that adds to it in place.
  PyObject* Writable() { return Own() ? set_.get() : nullptr; }
  // When nothing was changed this hands out the engine's own set and not a copy, so the receiver
  // must treat it as read-only.
  Ref Release() { return std::move(set_); }

 private:
  bool Own() {
    if (!copied_) {
      // The flag is set even when the copy fails. Without that, a later call would run PySet_New
      // on a null pointer, which makes an empty set, and the failure would turn into an answer
      // with members lost.
      set_ = Ref::steal(PySet_New(set_.get()));
      copied_ = true;
    }
    return static_cast<bool>(set_);
  }
  Ref set_;
  bool copied_ = false;
};

// Whether an incomplete answer must wait for a later try: 1 yes, 0 no.
int MustWait(Self* self, PyObject* ctx) {
  const int incomplete = Truth(kit::Attr<"fIncomplete">(ctx));
  if (incomplete <= 0) return incomplete;
  Ref reason = kit::Attr<"fReasonIncomplete">(ctx);
  Ref cannot_scan = reason ? kit::Attr<"kCannotScan">(ctx) : Ref();
  Ref out_of_time = cannot_scan ? kit::Attr<"kOutOfTime">(ctx) : Ref();
  if (!out_of_time) return -1;
  const int scan = PyObject_RichCompareBool(reason.get(), cannot_scan.get(), Py_EQ);
  // An equal first reason (1) or an error (-1) is carried over as it is; the second reason is
  // compared only after a plain "not equal".
  const int time = scan == 0 ? PyObject_RichCompareBool(reason.get(), out_of_time.get(), Py_EQ) : scan;
  if (time < 0) return -1;
  // On the final try no later one can complete the answer, so the partial set is used as it
  // stands.
  if (time) return self->_fFinalTry ? 0 : 1;
  // Any other reason does not hold the answer back. The mark has to be cleared because
  // AddConstructors reads fIncomplete on this same context and would otherwise take the old mark
  // for its own.
  return Ref::steal(PyObject_CallMethod(ctx, "ClearIncomplete", nullptr)) ? 0 : -1;
}

// Adds what a class's constructor methods resolve to; 1 when the answer
// must wait, 0 when added, -1 with an error.
int AddConstructors(Self* self, PyObject* member, Callables& callables, PyObject* ctx) {
  Ref scope = kit::CallMethod<"GetDefinedScopeName">(member);
  Ref inst = scope ? CallNamefacts<"GetInstanceNameForClass">(scope.get()) : Ref();
  Ref loc = inst ? kit::Attr<"loc">(member) : Ref();
  if (!loc) return -1;
  // Both methods are looked up on the class's instance name and the results are united, so a class
  // that resolves to both contributes both.
  for (const char* method : {".__init__", ".__new__"}) {
    Ref text = Ref::steal(PyBytes_FromString(method));
    Ref fully = text ? CallNamefacts<"FullyScopedName">(loc.get(), inst.get(), text.get()) : Ref();
    Ref answer = fully ? Resolve(self, fully.get(), ctx) : Ref();
    const int incomplete = answer ? Truth(kit::Attr<"fIncomplete">(ctx)) : -1;
    if (incomplete < 0) return -1;
    // Unlike MustWait, this does not look at the reason: before the final try, any incomplete
    // answer makes the whole call wait.
    if (incomplete && !self->_fFinalTry) return 1;
    if (!callables.AddAll(answer.get())) return -1;
  }
  return 0;
}

// The length of a set or list, -1 with an error.
Py_ssize_t Length(PyObject* o) { return PyObject_Length(o); }

}  // namespace

// Returns 1 when the call must be tried again, 0 when it is done and -1 with an error. The
// callables are found first; the argument types then go to the derived records and to the generic
// methods, each step being skipped when it has nothing to work on.
int ScanCalledName(Self* self, PyObject* name, PyObject* called_ibytes, PyObject* parent_ctx) {
  if (kit::gAssertions) {
    const bool called = PyBytes_Check(called_ibytes) && KindOf(kit::BytesView(called_ibytes)) == 'C';
    if (!kit::Check(called)) return -1;
  }
  Ref parts = UnpackCalled(called_ibytes);
  if (!parts) return -1;
  PyObject *trailer = nullptr, *args_text = nullptr;
  if (!kit::UnpackTuple(parts.get(), trailer, args_text)) return -1;
  const Py_ssize_t trailer_len = Length(trailer);
  if (trailer_len < 0) return -1;
  // The trailer is what follows the name in the called expression: name "a" with trailer ".b"
  // gives "a.b", and an empty trailer leaves the name itself.
  Ref expr = trailer_len > 0 ? Ref::steal(PyNumber_Add(name, trailer)) : Ref::borrow(name);
  Ref loc = expr ? kit::Attr<"loc">(self->fPrimaryInfo) : Ref();
  Ref scope = loc ? kit::Attr<"for_scope">(self->fPrimaryInfo) : Ref();
  Ref fully = scope ? CallNamefacts<"FullyScopedName">(loc.get(), scope.get(), expr.get()) : Ref();
  Ref ctx = fully ? kit::CallMethod<"SubContext">(parent_ctx) : Ref();
  Ref whole = ctx ? kit::CallMethod<"SetWholeExpr">(ctx.get(), fully.get(), Py_False) : Ref();
  if (!whole) return -1;
  const VT* vt = Table(self);
  Ref callables = Ref::steal(vt->GetCallables(self, fully.get(), ctx.get()));
  if (!callables) return -1;
  // None is GetCallables' sign that the answer must wait, which is different from an empty set,
  // where there is nothing to call.
  if (callables.get() == Py_None) return 1;
  const Py_ssize_t n = Length(callables.get());
  if (n < 0) return -1;
  if (n == 0) return 0;
  Ref derived_list = Ref::steal(vt->GetDerivedListForCallables(self, callables.get(), ctx.get()));
  const Py_ssize_t n_derived = derived_list ? Length(derived_list.get()) : -1;
  if (n_derived < 0) return -1;
  Ref arg_list;
  // The argument list is built on first use and kept, so the two steps below share one list and a
  // call that needs neither never builds it. A failed build gives -1.
  auto arg_infos = [&]() -> Py_ssize_t {
    if (!arg_list) arg_list = Ref::steal(vt->GetArgInfoBytesList(self, called_ibytes, ctx.get()));
    return arg_list ? Length(arg_list.get()) : -1;
  };
  if (n_derived > 0) {
    const Py_ssize_t n_args = arg_infos();
    if (n_args < 0) return -1;
    if (n_args > 0) {
      Ref added = Ref::steal(vt->AddInfoForUsedArgs(self, derived_list.get(), arg_list.get(), ctx.get()));
      if (!added) return -1;
    }
  }
  Ref methods = Ref::steal(vt->GetTypevarMethodList(self, callables.get(), ctx.get()));
  const Py_ssize_t n_methods = methods ? Length(methods.get()) : -1;
  if (n_methods < 0) return -1;
  if (n_methods > 0) {
    const Py_ssize_t n_args = arg_infos();
    if (n_args < 0) return -1;
    if (n_args > 0) {
      Ref done =
          Ref::steal(vt->AddInfoForSpecializedGenerics(self, expr.get(), methods.get(), arg_list.get(), ctx.get()));
      if (!done) return -1;
    }
  }
  // The question goes to the parent context, not to the sub-context made above, and a yes becomes
  // the same 1 that asks for another try.
  return Truth(kit::CallMethod<"OutOfTime">(parent_ctx));
}

// Gives None when the answer must wait, otherwise a set. The loop walks the engine's answer while
// changes go to the copy in callables, so the walked set does not change under the loop and added
// constructors are not visited themselves.
PyObject* GetCallables(Self* self, PyObject* fully_scoped, PyObject* ctx) {
  Ref answer = Resolve(self, fully_scoped, ctx);
  if (!answer) return nullptr;
  const int wait = MustWait(self, ctx);
  if (wait < 0) return nullptr;
  if (wait) return kit::NewNone();
  Callables callables(answer.get());
  int waiting = 0;
  const bool ok = kit::ForEach(answer.get(), [&](PyObject* member) {
    const int is_def = Truth(kit::CallMethod<"IsDef">(member));
    // A nonzero is_def, whether yes or error, is passed on into is_hint, so the single test below
    // catches a failure of either question.
    const int is_hint = is_def == 0 ? Truth(kit::CallMethod<"IsTypeHint">(member)) : is_def;
    if (is_hint < 0) return false;
    // A dropped member still goes through the class and instance tests below, which put its
    // constructors or its __call__ in its place.
    if (!is_def && !is_hint && !callables.Discard(member)) return false;
    const int is_class = Truth(kit::CallMethod<"IsClass">(member));
    if (is_class < 0) return false;
    if (is_class) {
      waiting = AddConstructors(self, member, callables, ctx);
      return waiting == 0;
    }
    const int is_instance = Truth(kit::CallMethod<"IsInstance">(member));
    if (is_instance <= 0) return is_instance == 0;
    Ref loc = kit::Attr<"loc">(member);
    Ref cls = loc ? kit::CallMethod<"GetClassNameOfInstance">(member) : Ref();
    Ref call = cls ? Ref::steal(PyBytes_FromString("__call__")) : Ref();
    PyObject* into = call ? callables.Writable() : nullptr;
    return into && Ref::steal(Table(self)->AddMethodToResolved(self, loc.get(), cls.get(), call.get(), into, ctx));
  });
  // This test must come before the one on ok: a wait also stops the loop and makes ok false, but
  // leaves no Python exception set, so returning null for it would break the calling convention.
  if (waiting == 1) return kit::NewNone();
  if (!ok) return nullptr;
  return callables.Release().release();
}

// Adds to the caller's set in place and returns None, so the set passed in must be a private one,
// as Callables::Writable provides. Results that are not defs are skipped.
PyObject* AddMethodToResolved(Self* self, PyObject* loc, PyObject* scope_name, PyObject* method_name,
                              PyObject* resolved, PyObject* ctx) {
  Ref fully = CallNamefacts<"FullyScopedName">(loc, scope_name, method_name);
  Ref answer = fully ? Resolve(self, fully.get(), ctx) : Ref();
  if (!answer) return nullptr;
  const bool ok = kit::ForEach(answer.get(), [&](PyObject* member) {
    const int is_def = Truth(kit::CallMethod<"IsDef">(member));
    if (is_def <= 0) return is_def == 0;
    return PySet_Add(resolved, member) == 0;
  });
  return ok ? kit::NewNone() : nullptr;
}

}  // namespace nestwalker::secondaryscan
