// CInfoBytesIter: the items of a compound info-bytes string. Its operations
// are reached through its table only; Python sees its fields, construction
// and iteration. The class is final, so the walk calls its own operations
// directly.
#include <string_view>

#include "duderuro/reasonloops/infobytes_core.h"
#include "duderuro/reasonloops/neighbours.h"

namespace reasonloops {

// Walks a byte string of items separated by ";" and gives a (location, scope name, info bytes)
// tuple for each item that passes the kind filter and whose condition holds. AdvanceToNext drives
// the walk: ProcessStart reads the leading terms at fNextPosition and chooses the location and
// scope, then the scan finds the item's end, until an item is taken or the bytes run out. The
// outcome stays in fCurrentTriple, which GetNext returns and the GetCurrent functions read; two
// sentinels mark the states before the first item and after the last. Init must precede a walk,
// and Done clears the iterator for reuse through the pool.
PyTypeObject* gInfoBytesIterType = nullptr;

namespace {

using kit::Ref;
using Self = InfoBytesIterObject;
using VT = InfoBytesIterVTable;
// Has to be filled before the class is made with its address, because Done, PyInit and
// InfoBytesIter reach Init through the object's vtab.
InfoBytesIterVTable gVTable{};

// None counts as no bytes, because Done leaves None in the field. The test has to come first:
// PyBytes_GET_SIZE does not check the type.
Py_ssize_t Length(Self* self) {
  return self->fCompoundInfoBytes == Py_None ? 0 : PyBytes_GET_SIZE(self->fCompoundInfoBytes);
}

// Only sets the exception. Callers add their own error value with the comma operator, since some
// return -1 and others null.
bool InvalidStart() {
  PyErr_SetString(PyExc_ValueError, "Invalid start");
  return false;
}

// A function of another module, looked up at the call.
template <kit::FixedString Name>
Ref ModuleFunction(const char* module) {
  // A failed import gives an empty Ref and leaves the import's exception set for the caller to
  // pass on.
  Ref m = Ref::steal(PyImport_ImportModule(module));
  return m ? kit::Attr<Name>(m.get()) : Ref();
}

PyObject* Init(Self* self, PyObject* compound_ibytes, PyObject* default_loc, PyObject* default_scope, PyObject* engine,
               PyObject* ctx, PyObject* prefix_filter) {
  // Everything is checked before the first field is written, so a rejected call leaves the
  // iterator as it was. Done passes None for all six arguments, so these checks have to let None
  // through.
  if (!kit::ConvertType(compound_ibytes, &PyBytes_Type) || !kit::ConvertType(default_scope, &PyUnicode_Type) ||
      !CheckEngine(engine) || !CheckContext(ctx) || !CheckKindFilter(prefix_filter))
    return nullptr;
  kit::Assign(self->fCompoundInfoBytes, Py_NewRef(compound_ibytes));
  kit::Assign(self->fDefaultLoc, Py_NewRef(default_loc));
  kit::Assign(self->fDefaultScope, Py_NewRef(default_scope));
  kit::Assign(self->fEngine, Py_NewRef(engine));
  kit::Assign(self->fPrefixFilter, Py_NewRef(prefix_filter));
  kit::Assign(self->fCtx, Py_NewRef(ctx));
  // A reused iterator must start again at byte 0 and must not show the last triple of its former
  // walk.
  self->fNextPosition = 0;
  kit::Assign(self->fCurrentTriple, Py_NewRef(gNotStartedIterValue));
  Py_RETURN_NONE;
}

// The fields are reset before the iterator enters the pool, so a waiting iterator does not keep
// the engine, context or bytes alive. If the reset fails, the iterator is not pooled.
PyObject* Done(Self* self) {
  if (!Succeeded(self->vtab->Init(self, Py_None, Py_None, Py_None, Py_None, Py_None, Py_None))) return nullptr;
  if (!gInfoBytesPool.Give(reinterpret_cast<PyObject*>(self))) return nullptr;
  Py_RETURN_NONE;
}

Py_ssize_t FindStringLiteralEnd(Self* self, Py_ssize_t first_quote_pos) {
  const Py_ssize_t length = Length(self);
  if (first_quote_pos < 0 || first_quote_pos >= length) return InvalidStart(), -1;
  const Py_ssize_t end = gQuickpath.GetTokenEnd(self->fCompoundInfoBytes, first_quote_pos, 0);
  // A negative end without an exception falls through to the range check below, which then sets
  // one.
  if (end < 0 && PyErr_Occurred()) return -1;
  // The scan resumes at this end, so it must lie beyond the quote and within the bytes. With 10
  // bytes and a quote at 3, the ends 4 to 10 pass; 3 would read the same quote again for ever.
  if (end <= first_quote_pos || end > length) {
    PyErr_Format(PyExc_ValueError, "String literal at %zd ends at %zd, outside the %zd bytes", first_quote_pos, end,
                 length);
    return -1;
  }
  return end;
}

// Copies the bytes from start up to, but not including, end, decodes them with DecodeUrl, turns
// the result into text and passes that to CreateFromUrl. Returns a new reference, or null with an
// exception set.
PyObject* GetLocFromBytes(Self* self, Py_ssize_t start, Py_ssize_t end) {
  if (start < 0 || start > Length(self)) return InvalidStart(), nullptr;
  if (end < start || end > Length(self)) {
    PyErr_SetString(PyExc_ValueError, "Invalid end");
    return nullptr;
  }
  Ref url = Ref::steal(PyBytes_FromStringAndSize(PyBytes_AS_STRING(self->fCompoundInfoBytes) + start, end - start));
  if (!url) return nullptr;
  Ref decode = ModuleFunction<"DecodeUrl">("duderuro.namefacts");
  if (!decode) return nullptr;
  Ref decoded = Ref::steal(PyObject_CallOneArg(decode.get(), url.get()));
  if (!decoded) return nullptr;
  Ref text = Ref::steal(textkit::gApi.AsStr(decoded.get(), nullptr));
  if (!text) return nullptr;
  Ref create = ModuleFunction<"CreateFromUrl">("trelbase.location");
  if (!create) return nullptr;
  return PyObject_CallOneArg(create.get(), text.get());
}

// The bytes are read through the namefacts pointers at each call, so the defaults in TermKinds
// play no part here. Bind must have filled those pointers.
core::TermKinds Kinds() {
  const namefacts::Api& nf = gNamefacts.api;
  return {.url = *nf.kSpecificUrlKind,
          .scope = *nf.kSpecificScopeKind,
          .condition = *nf.kConditionalKind,
          .builtins = *nf.kBuiltinModuleKind,
          .typing = *nf.kTypingModuleKind};
}

// The filter must not be None. The cast matters where char is signed: the byte 0xE9 has to index
// entry 233, not -23.
bool KindAccepted(PyObject* filter, char kind) {
  auto* f = reinterpret_cast<namefacts::KindFilterObject*>(filter);
  return f->_fValidSecondCharArray[static_cast<unsigned char>(kind)] != 0;
}

// The start of the item at _fNextPosition: 1 with its location and scope name
// when it is taken, 0 when it is skipped, -1 with an exception set.
int ProcessStart(Self* self, Ref& loc, Ref& scope) {
  const Py_ssize_t length = Length(self);
  // A position at the end is an error here, not exhaustion; AdvanceToNext tests for that before it
  // calls.
  if (self->fNextPosition < 0 || self->fNextPosition >= length) return InvalidStart(), -1;
  // b is only a view, so this reference keeps the bytes alive even if a call below leads to the
  // iterator being initialised again.
  Ref compound = Ref::borrow(self->fCompoundInfoBytes);
  const std::string_view b = kit::BytesView(compound.get());
  // In "ab;cd" the second item starts at 3, and byte 2 is the ";" before it.
  if (kit::gAssertions && self->fNextPosition != 0 && b[self->fNextPosition - 1] != ';') {
    PyErr_SetString(PyExc_AssertionError, "an item starts after ';'");
    return -1;
  }
  core::LeadingTerms t;
  Py_ssize_t next = self->fNextPosition;
  static PyObject* blank = PyBytes_FromStringAndSize(" ", 1);
  if (!blank) return -1;
  // Serves scope names as well as conditions. A result below -1 means that the search failed,
  // while -1 means that no blank was found.
  auto cond_end = [&](core::Pos start) -> core::Pos {
    const namefacts::FindOptions opt{1, {start, 0, 0}};
    return gNamefacts.api.NonNestedFindBytes(compound.get(), blank, &opt);
  };
  const core::TermsRead read = core::ReadLeadingTerms(b, next, Kinds(), *gNamefacts.api.kPlainEquivKind, t, cond_end);
  // Stored for skipped items too, so that the caller's scan for the ";" goes on from the terms
  // already read. An unterminated term is not passed: the position stays at its colon.
  self->fNextPosition = next;
  switch (read) {
    case core::TermsRead::kInvalidStart:
      return InvalidStart(), -1;
    case core::TermsRead::kFailed:
      return -1;
    case core::TermsRead::kSkipped:
      return 0;
    case core::TermsRead::kItem:
      break;
  }
  // Tested before any location is made or condition evaluated, so a rejected item costs neither.
  if (self->fPrefixFilter != Py_None && !KindAccepted(self->fPrefixFilter, t.kind)) return 0;

  loc = Ref::borrow(self->fDefaultLoc);
  scope = Ref::borrow(self->fDefaultScope);
  Py_ssize_t module_pos = -1;
  // A later term overrides an earlier one, and an unread term has position -1. With a url starting
  // at 2 and a builtins term at 10, the url fails the test against module_pos and the builtins
  // location stays; a url starting at 14 would replace it. The module term also puts the scope
  // back to module level.
  if (t.builtins_pos >= 0 || t.typing_pos >= 0) {
    PyObject* memo = engine::LocCache(self->fEngine);
    if (!memo) return -1;
    const Ref keep_memo = Ref::borrow(memo);
    const bool builtins = t.builtins_pos > t.typing_pos;
    loc = Ref::steal(builtins ? memo::GetBuiltinLoc(memo) : memo::GetTypingLoc(memo));
    if (!loc) return -1;
    module_pos = builtins ? t.builtins_pos : t.typing_pos;
    scope = Ref::borrow(*gNamefacts.api.kModuleScopeName);
  }
  if (t.url_start >= 0 && t.url_start < t.url_end && t.url_start > module_pos) {
    loc = Ref::steal(GetLocFromBytes(self, t.url_start, t.url_end));
    if (!loc) return -1;
  }
  // Unlike an empty url, which leaves the location alone, an empty scope name has a meaning: it
  // selects the module scope.
  if (t.scope_start >= 0 && t.scope_start <= t.scope_end && t.scope_start > module_pos) {
    if (t.scope_start == t.scope_end) {
      scope = Ref::borrow(*gNamefacts.api.kModuleScopeName);
    } else {
      const textkit::Range range{2, {t.scope_start, t.scope_end}};
      scope = Ref::steal(textkit::gApi.AsStr(compound.get(), &range));
      if (!scope) return -1;
    }
  }
  // Comes last because the evaluator is given the location and scope chosen above. An empty
  // condition counts as none.
  if (t.cond_start >= 0 && t.cond_start < t.cond_end) {
    Ref condition = Ref::steal(PyBytes_FromStringAndSize(b.data() + t.cond_start, t.cond_end - t.cond_start));
    if (!condition) return -1;
    PyObject* evaluator = engine::ConditionEvaluator(self->fEngine);
    if (!evaluator) return -1;
    // Held across the evaluation, which could otherwise outlive the fields these pointers came
    // from.
    const Ref keep_evaluator = Ref::borrow(evaluator), keep_ctx = Ref::borrow(self->fCtx);
    const int holds = engine::EvaluateCondition(evaluator, loc.get(), scope.get(), condition.get(), keep_ctx.get());
    if (holds <= 0) return holds < 0 ? -1 : 0;
  }
  return 1;
}

// The table's form of ProcessStart: None for a skipped item, a pair for a taken one. It moves
// fNextPosition past the terms but not past the info, so it is not a full advance.
PyObject* ProcessSingleInfoBytesStart(Self* self) {
  Ref loc, scope;
  const int taken = ProcessStart(self, loc, scope);
  if (taken < 0) return nullptr;
  if (taken == 0) Py_RETURN_NONE;
  return PyTuple_Pack(2, loc.get(), scope.get());
}

// Returns 1 with a new triple, 0 at the end, -2 with an exception set. For "ab;cd" without a
// filter, the first call finds the ";" at 2, gives "ab" and sets the position to 3; the second
// finds no ";", gives "cd" and sets it to 5; the third returns 0.
int AdvanceToNext(Self* self) {
  if (self->fCompoundInfoBytes == Py_None) {
    kit::Assign(self->fCurrentTriple, Py_NewRef(gExhaustedIterValue));
    return 0;
  }
  Ref compound = Ref::borrow(self->fCompoundInfoBytes);
  const std::string_view b = kit::BytesView(compound.get());
  const Py_ssize_t length = static_cast<Py_ssize_t>(b.size());
  auto literal_end = [self](core::Pos quote) -> core::Pos { return FindStringLiteralEnd(self, quote); };
  Py_ssize_t level = 0;
  Py_ssize_t start = 0;
  Py_ssize_t end = -1;
  Ref loc, scope;
  int taken = 0;
  // A ";" at the very end adds no empty item: after "ab;" the position is 3, equal to the length,
  // and the walk ends.
  while (taken == 0 && self->fNextPosition < length) {
    taken = ProcessStart(self, loc, scope);
    if (taken < 0) return -2;
    // b and length describe the old bytes, while fNextPosition would now belong to the new ones;
    // going on would mix the two.
    if (self->fCompoundInfoBytes != compound.get()) {
      PyErr_SetString(PyExc_RuntimeError, "CInfoBytesIter initialised again during its advance");
      return -2;
    }
    start = self->fNextPosition;
    Py_ssize_t pos = start;
    // A ";" inside brackets or a literal does not end the item: in "a[;];b" the scan passes the
    // one at 2 and stops at 4.
    end = core::ScanToItemEnd(b, pos, level, literal_end);
    self->fNextPosition = pos;
    // FindStringLiteralEnd sets its own exceptions; this one covers a rejected end that came
    // without any.
    if (end == -2) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "String literal outside the bytes");
      return -2;
    }
  }
  if (taken == 0) {
    kit::Assign(self->fCurrentTriple, Py_NewRef(gExhaustedIterValue));
    return 0;
  }
  // end is -1 when the last item has no ";", and its info then runs to the end of the bytes.
  Ref info = Ref::steal(PyBytes_FromStringAndSize(b.data() + start, (end < 0 ? length : end) - start));
  if (!info) return -2;
  PyObject* triple = PyTuple_New(3);
  if (!triple) return -2;
  // PyTuple_SET_ITEM takes over the reference, hence release. Nothing can fail once the tuple
  // exists, so it is never stored half filled.
  PyTuple_SET_ITEM(triple, 0, loc.release());
  PyTuple_SET_ITEM(triple, 1, scope.release());
  PyTuple_SET_ITEM(triple, 2, info.release());
  kit::Assign(self->fCurrentTriple, triple);
  return 1;
}

// At the end this returns the end value, not null; null always means an exception.
PyObject* GetNext(Self* self) {
  if (AdvanceToNext(self) < 0) return nullptr;
  return Py_NewRef(self->fCurrentTriple);
}

// An element of the current triple (borrowed), or null before the first
// item and after the last.
PyObject* Current(Self* self, Py_ssize_t i) {
  PyObject* t = self->fCurrentTriple;
  if (t == gNotStartedIterValue || t == gExhaustedIterValue || !PyTuple_Check(t)) return nullptr;
  return PyTuple_GET_ITEM(t, i);
}

PyObject* GetCurrentLocation(Self* self) {
  PyObject* loc = Current(self, 0);
  return Py_NewRef(loc ? loc : Py_None);
}

// Builds the scope anew at each call. Once element 0 is there, element 1 is too, since both come
// from the same triple.
PyObject* GetCurrentScope(Self* self) {
  PyObject* loc = Current(self, 0);
  if (!loc) Py_RETURN_NONE;
  return reinterpret_cast<PyObject*>(gNamefacts.api.Scope(loc, Current(self, 1), nullptr));
}

PyObject* GetCurrentInfoBytes(Self* self) {
  PyObject* info = Current(self, 2);
  return Py_NewRef(info ? info : Py_None);
}

// Returns 0 without a current item and 255 with an exception set. Info such as ":cfoo" gives 'c';
// info that does not start with ":" gives the plain kind.
unsigned char GetCurrentKind(Self* self) {
  PyObject* info = Current(self, 2);
  if (!info) return 0;
  if (!kit::ExpectType(info, &PyBytes_Type, "bytes")) return 255;
  const std::string_view b = kit::BytesView(info);
  if (b.size() >= 2 && b[0] == ':') return static_cast<unsigned char>(b[1]);
  return static_cast<unsigned char>(*gNamefacts.api.kPlainEquivKind);
}

using Policy = kit::ByClass<&gInfoBytesIterType>;
using DoneOp = kit::Op<"Done", &VT::Done, Done>;
using InitOp = kit::Op<"_Init", &VT::Init, Init, "compound_ibytes", "default_loc", "default_scope", "engine", "ctx",
                       "prefix_filter">;
using GetNextOp = kit::Op<"GetNext", &VT::GetNext, GetNext>;
using GetCurrentLocationOp = kit::Op<"GetCurrentLocation", &VT::GetCurrentLocation, GetCurrentLocation>;
using GetCurrentScopeOp = kit::Op<"GetCurrentScope", &VT::GetCurrentScope, GetCurrentScope>;
using GetCurrentInfoBytesOp = kit::Op<"GetCurrentInfoBytes", &VT::GetCurrentInfoBytes, GetCurrentInfoBytes>;
struct GetCurrentKindOp : kit::Op<"GetCurrentKind", &VT::GetCurrentKind, GetCurrentKind> {
  static constexpr unsigned char kError = 255;
};
// 0 and 1 are ordinary results of an advance, so the error needs a value of its own.
struct AdvanceToNextOp : kit::Op<"AdvanceToNext", &VT::AdvanceToNext, AdvanceToNext> {
  static constexpr int kError = -2;
};
using ProcessStartOp =
    kit::Op<"_ProcessSingleInfoBytesStart", &VT::ProcessSingleInfoBytesStart, ProcessSingleInfoBytesStart>;
using GetLocOp = kit::Op<"_GetLocFromBytes", &VT::GetLocFromBytes, GetLocFromBytes, "start", "end">;
using FindEndOp = kit::Op<"_FindStringLiteralEnd", &VT::FindStringLiteralEnd, FindStringLiteralEnd, "first_quote_pos">;
using Ops =
    kit::Operations<Policy, DoneOp, InitOp, GetNextOp, GetCurrentLocationOp, GetCurrentScopeOp, GetCurrentInfoBytesOp,
                    GetCurrentKindOp, AdvanceToNextOp, ProcessStartOp, GetLocOp, FindEndOp>;

// These fields hold objects, so the garbage collector has to visit them; fNextPosition is a plain
// number and is only read-only.
constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using FieldsT = kit::Fields<Self, kit::Field<"_fCompoundInfoBytes", &Self::fCompoundInfoBytes, kRead>,
                            kit::Field<"_fDefaultLoc", &Self::fDefaultLoc, kRead>,
                            kit::Field<"_fDefaultScope", &Self::fDefaultScope, kRead>,
                            kit::Field<"_fEngine", &Self::fEngine, kRead>, kit::Field<"_fCtx", &Self::fCtx, kRead>,
                            kit::Field<"_fPrefixFilter", &Self::fPrefixFilter, kRead>,
                            kit::Field<"_fNextPosition", &Self::fNextPosition, kit::kReadOnly>,
                            kit::Field<"_fCurrentTriple", &Self::fCurrentTriple, kRead>>;
using Cls = kit::Class<Self, FieldsT>;

// Calling __init__ again restarts the walk, as it runs the same Init. Leaving out prefix_filter
// means None, which accepts every kind.
int PyInit(Self* self, PyObject* compound_ibytes, PyObject* default_loc, PyObject* default_scope, PyObject* engine,
           PyObject* ctx, kit::Opt<PyObject*> prefix_filter) {
  if (!Succeeded(
          self->vtab->Init(self, compound_ibytes, default_loc, default_scope, engine, ctx, prefix_filter.or_(Py_None))))
    return -1;
  return 0;
}

PyMethodDef kMethods[] = {NextDef<Self>(), kit::kEnd};

}  // namespace

bool MakeInfoBytesIter(PyObject* m) {
  Ops::Fill(gVTable);
  if (!Cls::Make(m, {.name = "duderuro.reasonloops.CInfoBytesIter",
                     .methods = kMethods,
                     .init = kit::Def<"__init__", PyInit, "compound_ibytes", "default_loc", "default_scope", "engine",
                                      "ctx", "prefix_filter">::Init(),
                     .vtable = &gVTable,
                     .slots = kIterSlots<Self>}))
    return false;
  // Set only once the class exists; InfoBytesIter passes it to Cls::New.
  gInfoBytesIterType = Cls::type;
  return true;
}

InfoBytesIterObject* InfoBytesIter(PyObject* compound_ibytes, PyObject* default_loc, PyObject* default_scope,
                                   PyObject* engine, PyObject* ctx, PyObject* prefix_filter) {
  if (kit::gAssertions && !PyBytes_Check(compound_ibytes)) {
    PyErr_SetString(PyExc_AssertionError, "compound_ibytes must be bytes");
    return nullptr;
  }
  // A new iterator is initialised as its constructor does, without the
  // constructor's argument matching.
  Ref o = Ref::steal(gInfoBytesPool.Take());
  // Null without an exception only means that the pool is empty, so a new object is made.
  if (!o) {
    if (PyErr_Occurred()) return nullptr;
    o = Ref::steal(Cls::New(gInfoBytesIterType, nullptr, nullptr));
    if (!o) return nullptr;
  }
  auto* it = reinterpret_cast<Self*>(o.get());
  // On failure the Ref releases the object, which is then neither returned nor put back in the
  // pool.
  if (!Succeeded(it->vtab->Init(it, compound_ibytes, default_loc, default_scope, engine, ctx, prefix_filter)))
    return nullptr;
  return reinterpret_cast<Self*>(o.release());
}

}  // namespace reasonloops
