// _CExprOps and its one instance exprops: whether a text is a dotted name or
// a slot name, the terms of a subscript text as fully scoped names, and the
// module location and member scope named by a dotted from-import text.
// Ranges are taken like slice bounds over the characters of the text.
#include "duderuro/namefacts/internal.h"

namespace namefacts {

using kit::Ref;

namespace {

using Self = ExprOpsObject;

// A str text (None has no length) and its range, normalised like slice
// bounds; false with an error.
bool TextRange(PyObject* text, const RangeOptions* opt, Py_ssize_t& start, Py_ssize_t& end) {
  const Py_ssize_t n = PyObject_Length(text);
  if (n < 0 || !kit::ExpectType(text, &PyUnicode_Type, false)) return false;
  start = textkit::AdjustPosArg(kit::OptionalOr<0>(opt, Py_ssize_t{0}), n);
  end = textkit::AdjustPosArg(kit::OptionalOr<1>(opt, PY_SSIZE_T_MAX), n);
  return true;
}

Py_UCS4 CharAt(PyObject* text, Py_ssize_t i) { return PyUnicode_READ_CHAR(text, i); }

// Whether `text` holds `part` at `at` (within the text).
bool HasAt(PyObject* text, Py_ssize_t at, std::string_view part) {
  if (at < 0 || at + static_cast<Py_ssize_t>(part.size()) > PyUnicode_GET_LENGTH(text)) return false;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (CharAt(text, at + static_cast<Py_ssize_t>(i)) != static_cast<unsigned char>(part[i])) return false;
  }
  return true;
}

// Names separated by single dots (a trailing dot allowed); digits only
// inside a name.
int IsDottedNameImpl(Self*, PyObject* expr, const RangeOptions* opt) {
  Py_ssize_t start, end;
  if (!TextRange(expr, opt, start, end)) return -2;
  if (start >= end) return 0;
  bool in_name = false;
  for (Py_ssize_t i = start; i < end; ++i) {
    const Py_UCS4 c = CharAt(expr, i);
    if (c == '.') {
      if (!in_name) return 0;
      in_name = false;
    } else if (textkit::IsIdentifierChar(c, true)) {
      in_name = true;
    } else if (!in_name || !Py_UNICODE_ISDIGIT(c)) {
      return 0;
    }
  }
  return 1;
}

int IsSlotNameImpl(Self*, PyObject* expr, const RangeOptions* opt) {
  Py_ssize_t start, end;
  if (!TextRange(expr, opt, start, end)) return -2;
  if (end - start < 5) return 0;
  return HasAt(expr, start, "__") && HasAt(expr, end - 2, "__") ? 1 : 0;
}

// `part` evaluated in `scope` (a CScope through its table, anything else by
// its method), its leading terms read.
PyObject* TermIn(PyObject* scope, PyObject* part) {
  Ref record = Ref::steal(PyObject_TypeCheck(scope, gScopeType)
                              ? AsScope(scope)->vtab->ExprIn(AsScope(scope), part, 0)
                              : PyObject_CallMethodOneArg(scope, kit::Interned<"ExprIn">(), part));
  if (!record) return nullptr;
  if (!kit::ExpectType(record.get(), gFullyScopedNameType, false, kit::Match::Subclass)) return nullptr;
  FullyScopedNameObject* r = AsFullyScoped(record.get());
  return r->vtab->UnwrapAndPopPrefixes(r);
}

PyObject* SplitSubscriptsIntoTermsImpl(Self*, PyObject* s, PyObject* scope, const SplitOptions* opt) {
  const RangeOptions range{2, {kit::OptionalOr<0>(opt, Py_ssize_t{0}), kit::OptionalOr<1>(opt, PY_SSIZE_T_MAX)}};
  Py_ssize_t start, end;
  if (!TextRange(s, &range, start, end)) return nullptr;
  if (start >= end || CharAt(s, start) != '[' || CharAt(s, end - 1) != ']') return PyList_New(0);
  const SplitOptions inside{3, {start + 1, end - 1, kit::OptionalOr<2>(opt, 1)}};
  Ref comma = Ref::steal(PyUnicode_FromString(","));
  Ref parts = comma ? Ref::steal(NonNestedSplit(s, comma.get(), &inside)) : Ref();
  if (!parts) return nullptr;
  const Py_ssize_t n = PyList_GET_SIZE(parts.get());
  Ref out = Ref::steal(PyList_New(n));
  for (Py_ssize_t i = 0; out && i < n; ++i) {
    PyObject* term = TermIn(scope, PyList_GET_ITEM(parts.get(), i));
    if (!term) return nullptr;
    PyList_SET_ITEM(out.get(), i, term);
  }
  return out.release();
}

PyObject* NoneNone() { return PyTuple_Pack(2, Py_None, Py_None); }

// "from." or "from|0|.", a module name, ".import" (maybe "|0|") and then the
// end, a "." and the member's scope, or white space and the rest.
PyObject* GetLocAndScopeFromDotImportStrImpl(Self*, PyObject* s, const RangeOptions* opt) {
  Py_ssize_t start, end;
  if (!TextRange(s, opt, start, end)) return nullptr;
  Py_ssize_t m;
  if (HasAt(s, start, "from.")) {
    m = start + 5;
  } else if (HasAt(s, start, "from|0|.")) {
    m = start + 8;
  } else {
    return NoneNone();
  }
  if (m >= end) return NoneNone();
  Ref import_word = Ref::steal(PyUnicode_FromString(".import"));
  const Py_ssize_t j = import_word ? PyUnicode_Find(s, import_word.get(), m, PyUnicode_GET_LENGTH(s), 1) : -2;
  if (j == -2) return nullptr;
  if (j < 0 || j >= end) return NoneNone();
  Py_ssize_t k = j + 7;
  if (HasAt(s, k, "|0|")) k += 3;
  if (k > end) return NoneNone();
  const bool has_next = k < end;
  const Py_UCS4 next = has_next ? CharAt(s, k) : 0;
  if (has_next && next != '.' && !Py_UNICODE_ISSPACE(next)) return NoneNone();
  Ref memo = Ref::steal(gSiteMemo.api.GetLocCache());
  if (!memo) return nullptr;
  if (memo.get() == Py_None) return NoneNone();
  if (!kit::ExpectType(memo.get(), gSiteMemo.siteMemo.type, false, kit::Match::Subclass)) return nullptr;
  auto* mm = reinterpret_cast<sitememo::SiteMemoObject*>(memo.get());
  Ref written = Ref::steal(PyUnicode_Substring(s, m, j));
  Ref module_name = written ? Ref::steal(RemoveAllScopeIndicies(written.get(), nullptr)) : Ref();
  Ref loc = module_name ? Ref::steal(sitememo::VTableOf(mm)->GetPrimaryLocForImportName(mm, module_name.get())) : Ref();
  if (!loc) return nullptr;
  if (has_next && next == '.') ++k;
  Ref scope = Ref::steal(PyUnicode_Substring(s, k, end));
  return scope ? PyTuple_Pack(2, loc.get(), scope.get()) : nullptr;
}

// Every method checks its text argument's class (Checked); an omitted end is
// the text's. The split's end, followed by a flag, is spelled as sys.maxsize.
static_assert(PY_SSIZE_T_MAX == 9223372036854775807LL);
using Ops = kit::Operations<
    Lookup<&gExprOpsType>,  //
    Checked<kit::Op<"IsDottedName", &ExprOpsVTable::IsDottedName, IsDottedNameImpl, "expr", "start=0", "end=...">,
            StrAt<0>>,
    Checked<kit::Op<"IsSlotName", &ExprOpsVTable::IsSlotName, IsSlotNameImpl, "expr", "start=0", "end=...">, StrAt<0>>,
    kit::Flags<
        Checked<kit::Op<"SplitSubscriptsIntoTerms", &ExprOpsVTable::SplitSubscriptsIntoTerms,
                        SplitSubscriptsIntoTermsImpl, "s", "scope", "start=0", "end=9223372036854775807", "strip=True">,
                StrAt<0>, kit::SubclassArg<1, &gScopeType>>,
        4>,
    Checked<kit::Op<"GetLocAndScopeFromDotImportStr", &ExprOpsVTable::GetLocAndScopeFromDotImportStr,
                    GetLocAndScopeFromDotImportStrImpl, "s", "start=0", "end=...">,
            StrAt<0>>>;

ExprOpsVTable gVTable{};

int Init(Self*) { return 0; }

using OpsClass = kit::Class<Self, kit::Fields<Self>>;

}  // namespace

bool MakeExprOpsClass(PyObject* m) {
  Ops::Fill(gVTable);
  if (!OpsClass::Make(m, {.name = "duderuro.namefacts._CExprOps",
                          .flags = Py_TPFLAGS_BASETYPE,
                          .methods = Ops::Methods(),
                          .init = kit::Def<"__init__", Init>::Init(),
                          .vtable = &gVTable}))
    return false;
  gExprOpsType = OpsClass::type;
  return true;
}

}  // namespace namefacts
