// The scope's own class or def line, read once: its decorators, its
// parameters with their hints and defaults, the first parameter of a method,
// and for a class the instance it returns and the header's equivalences.
#include <vector>

#include "duderuro/nestwalker/primary/singlescope/singlescope.h"
#include "duderuro/nestwalker/primary/singlescope/singlescope_core.h"

namespace nestwalker::singlescope {

namespace {

// Files what a scope's header line says about its names before the body is read.
// ScanDefiningScopeDef has the line analysed, goes through the decorators and then takes the path
// for a def or a class. For a def, the decorators' flags decide how the first parameter is
// treated: as the class, as the instance, or as nothing special. The results go through
// AddPerName_ into the same tables that the body scan fills, and fSelfDotName_ is left behind for
// recognising attributes there.
bool AddTo(Self* self, PyObject* table, PyObject* name, PyObject* ibytes) {
  return static_cast<bool>(Ref::steal(Table(self)->AddPerName_(self, table, name, ibytes)));
}

// The pairs of a line's argument equivalences, each checked to be a tuple
// of a name and bytes; `name` is made str.
bool PairOf(PyObject* pair, Ref& name, Ref& info) {
  if (!kit::ExpectType(pair, &PyTuple_Type, false, kit::Match::Subclass)) return false;
  Ref raw_name;
  if (!kit::Unpack(pair, kit::Unpacking::Runtime, raw_name, info)) return false;
  if (!kit::ExpectType(info.get(), &PyBytes_Type, false)) return false;
  name = Ref::steal(AsStr(raw_name.get()));
  return static_cast<bool>(name);
}

// The decorators under the empty name; sets the static and class-method flags.
bool FileDecorators(Self* self, bool& is_static, bool& is_class_method) {
  Ref it = Ref::steal(PyObject_GetIter(self->fDecoratorLogicals));
  if (!it) return false;
  Ref empty = Ref::steal(PyUnicode_FromStringAndSize(nullptr, 0));
  if (!empty) return false;
  Py_ssize_t i = 0;
  // All decorators are filed under one name, so the position in each info is what tells them
  // apart.
  while (Ref line = Ref::steal(PyIter_Next(it.get()))) {
    Ref name = Ref::steal(Table(self)->FindDecoratorDottedName(self, line.get()));
    if (!name || !kit::ExpectType(name.get(), &PyUnicode_Type)) return false;
    if (name.get() != Py_None) {
      Ref info = Ref::steal(gNamefacts.api.BuildDecoratorInfo(i, name.get()));
      if (!info || !AddTo(self, self->fTypeEquivs_, empty.get(), info.get())) return false;
      if (IsText(name.get(), "staticmethod")) is_static = true;
      if (IsText(name.get(), "classmethod")) is_class_method = true;
    }
    // Decorators without a dotted name are counted too. If the middle one of three has none, the
    // other two are filed as 0 and 2.
    ++i;
  }
  return !PyErr_Occurred();
}

// On return, first_param holds a new reference that the caller must release, even when the result
// is false.
bool FileParameters(Self* self, StmtSpanObject* def, PyObject*& first_param) {
  Ref parent = Ref::steal(gNamefacts.api.ParentScopeName(self->fScopeName, nullptr));
  if (!parent) return false;
  // The def-line scope, found for the first hinted parameter.
  Ref def_line;
  PyObject* pairs = def->fArgTypeEquivs;
  if (pairs == Py_None) return true;
  Ref seq = Ref::steal(PySequence_Fast(pairs, "argument equivalences must be a list"));
  if (!seq) return false;
  Ref argument = Ref::steal(PyBytes_FromString("argument"));
  PyObject* minus_one = kit::Interned<"-1">();
  if (!argument) return false;
  for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(seq.get()); ++k) {
    Ref name, info;
    if (!PairOf(PySequence_Fast_GET_ITEM(seq.get(), k), name, info)) return false;
    const char kind = KindOf(info.get());
    if (kind == SetKind()) {
      if (!first_param) first_param = Py_NewRef(name.get());
      // k is the place in the whole list, so it equals the parameter's position only while the set
      // entries come first. For `def f(a, b=1)` with a and b leading the list, they get 0 and 1.
      Ref arg_info = Ref::steal(gNamefacts.api.BuildArgInfo(k, Py_None));
      if (!AddTo(self, self->fDomains_, name.get(), argument.get()) || !arg_info ||
          !AddTo(self, self->fTypeEquivs_, name.get(), arg_info.get()) ||
          PyDict_SetItem(self->fFirstNameSet_, name.get(), minus_one) < 0)
        return false;
      continue;
    }
    Ref filed = info;
    if (kind == TypeHintKind()) {
      // Looked up at most once per header, and not at all when no parameter has a hint.
      if (!def_line) def_line = CallNamefacts<"DefLineScope">(self->fScopeName);
      filed = def_line ? Ref::steal(PrefixWithScope(info.get(), def_line.get())) : Ref();
    } else if (kind == PlainEquivKind()) {
      // Python evaluates default values in the scope around the function, so plain equivalences
      // get the parent's name in front. Infos of the remaining kinds are filed unchanged.
      filed = Ref::steal(PrefixWithScope(info.get(), parent.get()));
    }
    if (!filed || !AddTo(self, self->fTypeEquivs_, name.get(), filed.get())) return false;
  }
  return true;
}

// The first parameter of a method: the class for class methods and __new__,
// else the instance (the self kind in the parameter's own entry), whose
// attributes are then recognised by their prefix.
bool FileFirstParameter(Self* self, PyObject* first_param, bool is_class_method) {
  // fSelfDotName_ is not set on this path, so the body scan treats `cls.x` as a name of the scope
  // and not as an instance attribute.
  if (is_class_method) {
    auto* cls = reinterpret_cast<StmtSpanObject*>(self->fContainingClassDef);
    Ref full = Ref::steal(gNamefacts.api.JoinTwoScopeNames(cls->fScopeName, cls->fLocalScopeName));
    Ref value = full ? Ref::steal(AsUtf8(full.get())) : Ref();
    return value && AddTo(self, self->fTypeEquivs_, first_param, value.get());
  }
  Ref dot_name = Ref::steal(PyUnicode_FromFormat("%U.", first_param));
  if (!dot_name) return false;
  // FileSet compares against this text, for example "self.", to find attributes. The extra
  // reference is for the field, as dot_name releases its own.
  kit::Assign(self->fSelfDotName_, Py_NewRef(dot_name.get()));
  return AddTo(self, self->fTypeEquivs_, first_param, SelfPrefix());
}

bool ScanFunctionDef(Self* self, StmtSpanObject* def, bool is_static, bool is_class_method) {
  const bool in_class = self->fContainingClassDef != Py_None;
  if (in_class) {
    PyObject* local = def->fLocalScopeName;
    if (!PyUnicode_Check(local)) return kit::NoAttribute(local, "startswith");
    // The bar in the prefix makes the whole name count, so `__newer__` does not match. __new__
    // receives the class without needing a decorator.
    const Py_ssize_t is_new = PyUnicode_Tailmatch(local, kit::Interned<"__new__|">(), 0, PY_SSIZE_T_MAX, -1);
    if (is_new < 0) return false;
    if (is_new) is_class_method = true;
  }
  PyObject* first_param = nullptr;
  const bool ok = FileParameters(self, def, first_param);
  // Wrapped before `ok` is tested so that the reference is also released on failure.
  Ref first = Ref::steal(first_param);
  if (!ok) return false;
  // Outside a class, without parameters or in a static method, no parameter stands for an instance
  // or class.
  if (!in_class || !first || is_static) return true;
  return FileFirstParameter(self, first.get(), is_class_method);
}

bool ScanClassDef(Self* self, StmtSpanObject* def) {
  // Calling a class yields an instance, so its scope gets a "return" entry like that of a
  // function.
  if (!AddTo(self, self->fTypeEquivs_, kit::Interned<"return">(), InstancePrefix())) return false;
  if (def->fArgTypeEquivs == Py_None) return true;
  Ref seq = Ref::steal(PySequence_Fast(def->fArgTypeEquivs, "argument equivalences must be a list"));
  if (!seq) return false;
  for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(seq.get()); ++k) {
    Ref name, info;
    if (!PairOf(PySequence_Fast_GET_ITEM(seq.get(), k), name, info) ||
        !AddTo(self, self->fTypeEquivs_, name.get(), info.get()))
      return false;
  }
  return true;
}

}  // namespace

int ScanDefiningScopeDef(Self* self, double) {
  if (self->fScopeDefScanned_) return 0;
  // Set before the work starts, so a header that fails is not tried again and later calls return
  // 0.
  self->fScopeDefScanned_ = true;
  if (self->fScopeDef == Py_None || self->fScopeDef == gUnsetLogical) return 0;
  StmtSpanObject* def = AsLine(self->fScopeDef);
  if (!def) return -1;
  // The analysis has to come before the reads of fArgTypeEquivs further down.
  Ref analysed = Ref::steal(Table(self)->TryAnalyzeSingleLogical(self, self->fScopeDef));
  if (!analysed) return -1;
  bool is_static = false;
  bool is_class_method = false;
  if (!FileDecorators(self, is_static, is_class_method)) return -1;
  const int is_def = LineIs(def, FunctionDefKind());
  if (is_def < 0) return -1;
  if (is_def) return ScanFunctionDef(self, def, is_static, is_class_method) ? 0 : -1;
  const int is_class = LineIs(def, ClassDefKind());
  if (is_class < 0) return -1;
  if (is_class && !ScanClassDef(self, def)) return -1;
  return 0;
}

PyObject* FindDecoratorDottedName(Self*, PyObject* logical) {
  Ref toks = kit::Attr<"fToks">(logical);
  Ref seq = toks ? Ref::steal(PySequence_Fast(toks.get(), "fToks must be a sequence")) : Ref();
  if (!seq) return nullptr;
  // The parts are views into the tokens, which `seq` keeps alive until the name has been built.
  std::vector<DecoratorToken> parts;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
    PyObject* tok = PySequence_Fast_GET_ITEM(seq.get(), i);
    // The first token that is not text ends the collection, and the name is sought in what came
    // before it.
    if (!PyUnicode_Check(tok)) break;
    const std::optional<std::string_view> text = kit::Utf8View(tok);
    if (!text) return nullptr;
    // The length test guards both reads of the first character. Letters of any script count, so a
    // decorator name need not be ASCII.
    const bool letter =
        PyUnicode_GET_LENGTH(tok) > 0 && (Py_UNICODE_ISALPHA(PyUnicode_READ_CHAR(tok, 0)) || text->front() == '_');
    parts.push_back({*text, letter});
  }
  const auto name = DecoratorDottedName(parts);
  // None is a normal answer for a decorator without a dotted name; FileDecorators tests for it and
  // files nothing.
  if (!name) return kit::NewNone();
  return PyUnicode_FromStringAndSize(name->data(), static_cast<Py_ssize_t>(name->size()));
}

}  // namespace nestwalker::singlescope
