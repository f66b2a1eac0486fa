// CSimpleConditionEvaluator: decides the version, platform and hasattr conditions of
// conditional info items for the result iterators, with a cache per
// location, scope and condition.
#include <string_view>

#include "duderuro/deducer/engineops.h"
#include "duderuro/deducer/nativededucer/engineimpl.h"
#include "duderuro/deducer/versioncondition_core.h"
#include "kit/op.hpp"
#include "trelbase/destroyable/overrides.h"

namespace deducer {
namespace {

using Self = ConditionEvaluatorObject;
using CT = ConditionEvaluatorVTable;
using engine::PrintLine;
using kit::Ref;

// Empty until MakeConditionEvaluator fills it, which has to happen before an evaluator calls
// through its table.
ConditionEvaluatorVTable gVTable{};

using kit::BytesView;

// The engine's configured interpreter version: GetPythonVersionTriple() of
// its location memo, a tuple of three ints or None.
bool ConfiguredVersion(Self* self, condition::VersionTriple& out) {
  if (self->_fEngine == Py_None) return kit::NoneHasNo("_fLocCache");
  auto* eng = reinterpret_cast<DeducerObject*>(self->_fEngine);
  // FieldOf checks the memo's type, and the cast below depends on that check.
  if (!engine::FieldOf(eng->_fLocCache, gSiteMemo.siteMemo.type, "CSiteMemo", "GetPythonVersionTriple")) return false;
  auto* memo = reinterpret_cast<sitememo::SiteMemoObject*>(eng->_fLocCache);
  Ref triple = Ref::steal(sitememo::VTableOf(memo)->GetPythonVersionTriple(memo));
  if (!triple) return false;
  out.reset();
  // None leaves `out` absent and still counts as success, so true does not mean that a version is
  // known.
  if (triple.get() == Py_None) return true;
  if (!PyTuple_Check(triple.get()) || PyTuple_GET_SIZE(triple.get()) != 3) {
    PyErr_Format(PyExc_TypeError, "Expected a version triple, got %R", triple.get());
    return false;
  }
  // The parts are gathered apart from `out`, so a failing second or third item leaves `out` absent
  // rather than half filled.
  std::array<std::int64_t, 3> parts{};
  for (Py_ssize_t i = 0; i < 3; ++i) {
    long long part = 0;
    if (!kit::ToLongLong(PyTuple_GET_ITEM(triple.get(), i), part)) return false;
    parts[static_cast<std::size_t>(i)] = part;
  }
  out = parts;
  return true;
}

// The configured interpreter's platform: the `platform` of the location
// memo's factory's configuration, a str, or absent without one.
bool ConfiguredPlatform(Self* self, condition::Platform& out) {
  // Needs a successful ConfiguredVersion first: the engine and its memo are cast below without the
  // None and type checks made there.
  out.reset();
  auto* memo =
      reinterpret_cast<sitememo::SiteMemoObject*>(reinterpret_cast<DeducerObject*>(self->_fEngine)->_fLocCache);
  // No factory, no such attribute, or a platform of None all succeed with `out` absent; just other
  // exceptions and a platform that is not a str fail.
  if (memo->fAnalysisFactory == Py_None) return true;
  Ref config = Ref::steal(PyObject_GetAttrString(memo->fAnalysisFactory, "fPyConfig"));
  Ref platform = config ? Ref::steal(PyObject_GetAttrString(config.get(), "platform")) : Ref();
  if (!platform) {
    // One test covers both attribute reads, since a failed read of fPyConfig leaves `platform`
    // empty too.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    return true;
  }
  if (platform.get() == Py_None) return true;
  if (!kit::ExpectType(platform.get(), &PyUnicode_Type, "str")) return false;
  std::u32string text;
  // Copies code point by code point, which works for each of the widths in which a str may store
  // its text.
  for (Py_ssize_t i = 0; i < PyUnicode_GET_LENGTH(platform.get()); ++i)
    text.push_back(static_cast<char32_t>(PyUnicode_READ_CHAR(platform.get(), i)));
  out = std::move(text);
  return true;
}

// Takes bytes, never None; EvaluateImpl sends only a condition whose text it has already searched.
int EvaluateVersion(Self* self, PyObject* condition) {
  condition::VersionTriple version;
  condition::Platform platform;
  // The order matters: the version step checks the engine and memo that the platform step then
  // uses unchecked, and || stops at the first failure.
  if (!ConfiguredVersion(self, version) || !ConfiguredPlatform(self, platform)) return -1;
  const condition::Outcome outcome = condition::EvaluateVersionCondition(BytesView(condition), version, platform);
  if (outcome != condition::Outcome::kBad) return outcome == condition::Outcome::kTrue ? 1 : 0;
  // A condition that cannot be evaluated is printed and counts as false. With backslashreplace an
  // undecodable byte such as 0xff is printed as \xff instead of raising.
  Ref text =
      Ref::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(condition), PyBytes_GET_SIZE(condition), "backslashreplace"));
  if (!text || !PrintLine("Bad conditional: ", text.get(), false)) return -1;
  return 0;
}

bool IsToken(PyObject* tok, const char* text) {
  return PyUnicode_Check(tok) && PyUnicode_CompareWithASCIIString(tok, text) == 0;
}

// A hasattr test read from the condition's tokens: 1 or 0, -2 when
// undecided, -1 with an exception set.
int EvaluateHasattr(Self* self, PyObject* condition, PyObject* loc, PyObject* scope_name, PyObject* ctx) {
  Ref toks =
      Ref::steal(gQuickpath.api.TokenizeUtf8Ptr(PyBytes_AS_STRING(condition), PyBytes_GET_SIZE(condition), nullptr));
  if (!toks) return -1;
  if (!kit::ExpectType(toks.get(), &PyList_Type, false, kit::Match::Subclass)) return -1;
  Py_ssize_t n = PyList_GET_SIZE(toks.get());
  if (n >= 2 && IsToken(PyList_GET_ITEM(toks.get(), 0), "(") && IsToken(PyList_GET_ITEM(toks.get(), n - 1), ")")) {
    // Strips one enclosing pair, so the eight tokens of `(hasattr(x, 'a'))` become six. `n` must
    // shrink with the list, as the tests below index by it.
    toks = Ref::steal(PyList_GetSlice(toks.get(), 1, n - 1));
    if (!toks) return -1;
    n -= 2;
  }
  bool negated = false;
  if (n >= 2 && IsToken(PyList_GET_ITEM(toks.get(), 0), "not") && IsToken(PyList_GET_ITEM(toks.get(), 1), "hasattr")) {
    negated = true;
    // Just the `not` is removed, so EvalHasattr sees the plain form; `n` is not read after this
    // and keeps its old value.
    toks = Ref::steal(PyList_GetSlice(toks.get(), 1, n));
    if (!toks) return -1;
  } else if (n < 1 || !IsToken(PyList_GET_ITEM(toks.get(), 0), "hasattr")) {
    return -2;
  }
  Ref found = Ref::steal(VTableOf(self)->EvalHasattr(self, toks.get(), loc, scope_name, ctx));
  if (!found) return -1;
  // -2 keeps undecided apart from false. Were it folded into 0, the negation below would turn an
  // unknown `not hasattr(...)` into true.
  if (found.get() == Py_None) return -2;  // undecided, also after a not
  const int truth = PyObject_IsTrue(found.get());
  if (truth < 0) return -1;
  return negated ? !truth : truth;
}

// The uncached evaluation: a version or platform condition, a hasattr
// condition, or one that is not supported.
int EvaluateImpl(Self* self, PyObject* loc, PyObject* scope_name, PyObject* condition, PyObject* ctx) {
  const std::string_view text = condition == Py_None ? std::string_view() : BytesView(condition);
  // The version test comes first, so a condition that mentions both sys.version_info and hasattr
  // goes to EvaluateVersion as a whole.
  if (condition != Py_None && (text.find("sys.version_info") != std::string_view::npos ||
                               text.find("sys.platform") != std::string_view::npos)) {
    return EvaluateVersion(self, condition);
  }
  if (condition != Py_None && text.find("hasattr") != std::string_view::npos) {
    const int result = EvaluateHasattr(self, condition, loc, scope_name, ctx);
    if (result != -2) return result;
    // An undecided or unsupported condition is false once its message is printed; -1 is left for a
    // failure to print. A None condition takes the last line too.
    return PrintLine("Unsupported hasattr condition: ", condition) ? 0 : -1;
  }
  return PrintLine("Unsupported condition: ", condition) ? 0 : -1;
}

// The cached entry: (loc, scope_name, condition) answered from the cache,
// else evaluated under a sub-context that is handed back on every way out.
int Evaluate(Self* self, PyObject* loc, PyObject* scope_name, PyObject* condition, PyObject* ctx) {
  if (!kit::ExpectType(scope_name, &PyUnicode_Type, "str")) return -1;
  if (condition != Py_None && !kit::ExpectType(condition, &PyBytes_Type, "bytes")) return -1;
  // The context is checked before the cache is touched, because a miss needs it as the parent of
  // the sub-context.
  auto* parent = engine::RequireContext(ctx, "SubContext");
  if (!parent) return -1;
  if (!engine::FieldOf(self->_fEvaluationCache, gReasonframe.contextAwareCache.type, "CContextAwareCache",
                       "FindCachedResult"))
    return -1;
  auto* cache = reinterpret_cast<reasonframe::ContextAwareCacheObject*>(self->_fEvaluationCache);
  // The scope belongs in the key because the same `hasattr(x, 'a')` may resolve x differently in
  // another scope. The context is not in the key but is passed to the cache separately.
  Ref key = Ref::steal(PyTuple_Pack(3, loc, scope_name, condition));
  if (!key) return -1;
  Ref hit = Ref::steal(reasonframe::Imports::FindCachedResult(cache, key.get(), ctx));
  if (!hit) return -1;
  // None means a miss. A false condition is stored as Py_False, so it comes back as a hit with
  // result 0 and is not evaluated again.
  if (hit.get() != Py_None) return PyObject_IsTrue(hit.get());
  auto* sub = reasonframe::Imports::SubContext(parent);
  if (!sub) return -1;
  // `hold` owns the sub-context until return, but releasing it is not the same as finishing it:
  // Done has to be called on both the success and the failure path below.
  Ref hold = Ref::steal(reinterpret_cast<PyObject*>(sub));
  int result = VTableOf(self)->EvaluateSimpleConditionImpl(self, loc, scope_name, condition, hold.get());
  if (result >= 0) {
    // Stored while the sub-context is still open, since the cache takes it as an argument. Errors
    // are not stored, so a later call evaluates again; a failed store turns the result into an
    // error.
    if (reasonframe::Imports::StoreCachedResult(cache, key.get(), result ? Py_True : Py_False, sub) < 0) result = -1;
  }
  if (result < 0) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    // The evaluation's exception is set aside while Done runs, and an error from Done is discarded
    // so that the first cause is the one reported.
    if (reasonframe::Imports::Done(sub) < 0) PyErr_Clear();
    PyErr_Restore(type, value, tb);
    return -1;
  }
  // Here nothing else has failed, so an error from Done is the call's error, although the result
  // is already in the cache.
  if (reasonframe::Imports::Done(sub) < 0) return -1;
  return result;
}

// _EvalHasattr: hasattr ( object , 'attr' ) decided by resolving
// object.attr at the location and scope; None when the tokens are of
// another form.
PyObject* EvalHasattr(Self* self, PyObject* toks, PyObject* loc, PyObject* scope_name, PyObject* ctx) {
  // Reads the tokens by position: for `hasattr(os, 'fork')` the object `os` is at 2 and the
  // literal `'fork'` at 4, and the term resolved is `os.fork`. None means undecided, and null
  // means an exception is set.
  if (toks == Py_None || !PyList_Check(toks)) Py_RETURN_NONE;
  const Py_ssize_t n = PyList_GET_SIZE(toks);
  // At least five tokens are required before indexes up to 4 are read; PyList_GET_ITEM does no
  // bounds check.
  if (n < 5 || !IsToken(PyList_GET_ITEM(toks, 0), "hasattr") || !IsToken(PyList_GET_ITEM(toks, 1), "(") ||
      !IsToken(PyList_GET_ITEM(toks, n - 1), ")"))
    Py_RETURN_NONE;
  PyObject* object = PyList_GET_ITEM(toks, 2);
  PyObject* literal = PyList_GET_ITEM(toks, 4);
  if (!PyUnicode_Check(object) || !PyUnicode_Check(literal)) Py_RETURN_NONE;
  // Both tokens are borrowed from the list, so they are held in case the calls below change it.
  Ref hold_object = Ref::borrow(object), hold_literal = Ref::borrow(literal);
  Ref attr = Ref::steal(gNamefacts.api.ObjectForStringLiteral(literal));
  if (!attr) return nullptr;
  // The literal may evaluate to something other than a str, such as bytes; that leaves the test
  // undecided rather than failing.
  if (!PyUnicode_Check(attr.get())) Py_RETURN_NONE;
  // Tested only after the form of the tokens, so an evaluator without an engine still answers None
  // for other forms.
  if (self->_fEngine == Py_None) {
    kit::NoneHasNo("Resolve");
    return nullptr;
  }
  Ref text = Ref::steal(PyUnicode_FromFormat("%U.%U", object, attr.get()));
  if (!text) return nullptr;
  Ref term =
      Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.FullyScopedName(loc, scope_name, text.get(), nullptr)));
  if (!term) return nullptr;
  Ref found = Ref::steal(Imports::Resolve(self->_fEngine, term.get(), ctx));
  if (!found) return nullptr;
  const Py_ssize_t size = PyObject_Length(found.get());
  if (size < 0) return nullptr;
  // Finding nothing is a definite False, not undecided, so EvaluateHasattr turns it into 1 for a
  // `not hasattr` test.
  return PyBool_FromLong(size > 0);
}

// The evaluator's part of destroy(): its cache goes.
PyObject* DestroyImpl(Self* self) {
  // Only the cache is destroyed; the engine is left alone, and both fields keep their references.
  if (self->_fEvaluationCache == Py_None) {
    kit::NoneHasNo("destroy");
    return nullptr;
  }
  return destroyable::Imports::Destroy(self->_fEvaluationCache);
}

using ConditionArgs =
    kit::ArgClasses<kit::BuiltinArgClass<1, &PyUnicode_Type>, kit::BuiltinArgClass<2, &PyBytes_Type>, Context<3>>;
// The numbers in ConditionArgs are argument positions from 0: scope_name must be a str, condition
// bytes and ctx a context, while loc at 0 has no class given. Reordering the parameters means
// renumbering them.
struct EvaluateOp : kit::Op<"EvaluateSimpleCondition", &CT::EvaluateSimpleCondition, Evaluate, "loc", "scope_name",
                            "condition", "ctx">,
                    ConditionArgs {};
// Shares the argument classes of the cached operation but skips the cache, and has a table slot of
// its own, through which Evaluate reaches it on a miss.
struct EvaluateImplOp : kit::Op<"_EvaluateSimpleConditionImpl", &CT::EvaluateSimpleConditionImpl, EvaluateImpl, "loc",
                                "scope_name", "condition", "ctx">,
                        ConditionArgs {};
// Has its own argument classes because the token list comes first, which moves scope_name from
// position 1 to 2.
struct EvalHasattrOp
    : kit::Op<"_EvalHasattr", &CT::EvalHasattr, EvalHasattr, "hasattr_toks", "loc", "scope_name", "ctx">,
      kit::ArgClasses<kit::BuiltinArgClass<0, &PyList_Type>, kit::BuiltinArgClass<2, &PyUnicode_Type>, Context<3>> {};

using EvaluatorOps =
    kit::Operations<destroyable::Lookup<&gConditionEvaluatorType>,
                    kit::Op<"_destroy_impl", &CT::DestroyImpl, DestroyImpl>, EvaluateOp, EvaluateImplOp, EvalHasattrOp>;

// CSimpleConditionEvaluator(engine): the engine (a CDeducer or None) and a
// new cache of the evaluations.
int Init(Self* self, PyObject* engine) {
  // None is accepted as the engine, which is why the methods that need one test for it themselves.
  if (!kit::ArgType(engine, gDeducerType, "engine", true, kit::Match::Subclass)) return -1;
  static PyObject* const no_signals = PyTuple_New(0);
  if (!no_signals) return -1;
  // The base class is initialised first, with an empty argument tuple, and its failure ends the
  // construction before a cache is made.
  if (gDestroyable.destroyable.type->tp_init(reinterpret_cast<PyObject*>(self), no_signals, nullptr) < 0) return -1;
  kit::Ref cache = kit::Ref::steal(PyObject_Call(reinterpret_cast<PyObject*>(gReasonframe.contextAwareCache.type),
                                                 gTables.evaluationCacheArgs, nullptr));
  if (!cache) return -1;
  // The fields are set after the last step that can fail, so a failed call leaves them as they
  // were. The evaluator holds its own reference to the engine.
  kit::Assign(self->_fEngine, Py_NewRef(engine));
  kit::Assign(self->_fEvaluationCache, cache.release());
  return 0;
}

using EvaluatorFields = kit::Fields<Self, kit::Field<"_fEngine", &Self::_fEngine, kObjectField>,
                                    kit::Field<"_fEvaluationCache", &Self::_fEvaluationCache, kObjectField>>;
using Evaluator = kit::Class<Self, EvaluatorFields>;

}  // namespace

// Made once CDestroyable is bound: its table starts with a copy of
// CDestroyable's three operations.
bool MakeConditionEvaluator(PyObject* m) {
  // The base's operations are copied before the evaluator's are filled in; the other way round,
  // the copy would overwrite this class's _destroy_impl with the base's.
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  EvaluatorOps::Fill(gVTable);
  if (!Evaluator::Make(m, {.name = "duderuro.deducer.CSimpleConditionEvaluator",
                           .methods = EvaluatorOps::Methods(),
                           .init = kit::Def<"__init__", Init, "engine">::Init(),
                           .vtable = &gVTable,
                           .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  // The type is published only once it has been made. The operations refer to this variable by
  // address, so they can be registered above while it is still unset.
  gConditionEvaluatorType = Evaluator::type;
  return true;
}

}  // namespace deducer
