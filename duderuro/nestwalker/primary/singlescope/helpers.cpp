// The bound terms, kinds and codecs the facets of the single-scope primary
// scanner read, and small helpers over line records and pairs.
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "duderuro/namefacts/exprtext_core.h"
#include "duderuro/nestwalker/primary/singlescope/singlescope.h"

namespace nestwalker::singlescope {

namespace {

const namefacts::Api& NF() { return gNamefacts.api; }

template <auto K>
PyObject* Kind() {
  return *(gStmtspan.api.*stmtspan::kStringMember<K>);
}

}  // namespace

char CheckedKind(PyObject* ibytes) {
  if (!kit::ExpectType(ibytes, &PyBytes_Type, false)) return '\0';
  return KindOf(ibytes);
}

PyObject* SetPrefix() { return *NF().kSetPrefix; }
PyObject* GetPrefix() { return *NF().kGetPrefix; }
PyObject* SetTypeHintPrefix() { return *NF().kSetTypeHintPrefix; }
PyObject* TypeHintPrefix() { return *NF().kTypeHintPrefix; }
PyObject* SelfPrefix() { return *NF().kSelfPrefix; }
PyObject* InstancePrefix() { return *NF().kInstancePrefix; }
PyObject* FunctionPrefix() { return *NF().kFunctionPrefix; }
PyObject* UnboundMethodPrefix() { return *NF().kUnboundMethodPrefix; }
char SetKind() { return static_cast<char>(*NF().kSetKind); }
char GetKind() { return static_cast<char>(*NF().kGetKind); }
char TypeHintKind() { return static_cast<char>(*NF().kTypeHintKind); }
char PlainEquivKind() { return static_cast<char>(*NF().kPlainEquivKind); }

PyObject* ImportKind() { return Kind<stmtspan::KindNamed("kImport")>(); }
PyObject* FromImportKind() { return Kind<stmtspan::KindNamed("kFromImport")>(); }
PyObject* IfKind() { return Kind<stmtspan::KindNamed("kIfBeginning")>(); }
PyObject* ElifKind() { return Kind<stmtspan::KindNamed("kElifBeginning")>(); }
PyObject* ElseKind() { return Kind<stmtspan::KindNamed("kElseBeginning")>(); }

int LineIs(StmtSpanObject* line, PyObject* kind) { return SameKind(line->fType, kind); }

namespace {

// The texts of short ASCII names met in bytes, by their content: a line's
// names repeat from line to line. Direct-mapped, each slot the last text
// that hashed to it.
class NameTexts {
 public:
  // The text of `s` (exact bytes), or null when it is not a short ASCII one.
  PyObject* Find(PyObject* s, PyObject**& slot) {
    const std::string_view bytes(PyBytes_AS_STRING(s), static_cast<std::size_t>(PyBytes_GET_SIZE(s)));
    if (bytes.size() > kLongest) return nullptr;
    std::uint32_t h = 2166136261u;
    unsigned char high = 0;
    for (const char c : bytes) {
      h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
      high |= static_cast<unsigned char>(c);
    }
    if (high & 0x80) return nullptr;
    slot = &slots_[h & (kSlots - 1)];
    PyObject* text = *slot;
    if (text && PyUnicode_GET_LENGTH(text) == static_cast<Py_ssize_t>(bytes.size()) &&
        std::memcmp(PyUnicode_DATA(text), bytes.data(), bytes.size()) == 0)
      return Py_NewRef(text);
    return nullptr;
  }

 private:
  static constexpr std::size_t kLongest = 40;
  static constexpr std::size_t kSlots = 1 << 11;
  std::array<PyObject*, kSlots> slots_{};
};

NameTexts gNameTexts;

}  // namespace

PyObject* AsStr(PyObject* s) {
  if (PyUnicode_CheckExact(s) || s == Py_None) return Py_NewRef(s);
  if (!PyBytes_CheckExact(s)) return textkit::gApi.AsStr(s, nullptr);
  PyObject** slot = nullptr;
  if (PyObject* known = gNameTexts.Find(s, slot)) return known;
  PyObject* text = textkit::gApi.AsStr(s, nullptr);
  if (text && slot && PyUnicode_CheckExact(text) && PyUnicode_IS_ASCII(text)) kit::Assign(*slot, Py_NewRef(text));
  return text;
}
PyObject* AsUtf8(PyObject* s) {
  if (PyBytes_CheckExact(s) || s == Py_None) return Py_NewRef(s);
  return textkit::gApi.AsUtf8(s, nullptr);
}
PyObject* BytesForInteger(Py_ssize_t i) {
  // The digits of the first body indexes are made once: every name of a
  // line is filed with them.
  static PyObject* kept[kKeptDigits] = {};
  if (i < 0 || i >= kKeptDigits) return textkit::gApi.BytesForInteger(i);
  if (!kept[i]) {
    kept[i] = textkit::gApi.BytesForInteger(i);
    if (!kept[i]) return nullptr;
  }
  return Py_NewRef(kept[i]);
}

PyObject* NamefactsModule() {
  static PyObject* module = nullptr;
  if (!module) module = PyObject_GetAttrString(gModule, "namefacts");  // kept for the process
  return module;
}

namespace {

// The UTF-8 text of an exact bytes or ASCII str token read in place.
bool PlainToken(PyObject* tok, std::string_view& out) {
  if (PyBytes_CheckExact(tok)) {
    out = {PyBytes_AS_STRING(tok), static_cast<std::size_t>(PyBytes_GET_SIZE(tok))};
    return true;
  }
  if (!PyUnicode_CheckExact(tok) || !PyUnicode_IS_ASCII(tok)) return false;
  out = {static_cast<const char*>(PyUnicode_DATA(tok)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(tok))};
  return true;
}

}  // namespace

bool OwnNamefactsFunction(PyObject* func, PyObject* module, const char* name) {
  if (!PyCFunction_Check(func) || PyCFunction_GET_SELF(func) != module) return false;
  const char* own = reinterpret_cast<PyCFunctionObject*>(func)->m_ml->ml_name;
  return own && std::strcmp(own, name) == 0;
}

namespace {

// A position namefacts' table gives as its Python face gives it: -2 is an
// error when one is set, else the face's -1.
Ref PositionAnswer(Py_ssize_t at) {
  if (at == -2 && PyErr_Occurred()) return Ref();
  return Ref::steal(PyLong_FromSsize_t(at == -2 ? -1 : at));
}

}  // namespace

Ref NamefactsInfoDefinesScope(PyObject* ibytes) {
  return CallNamefactsNatively<"InfoDefinesScope">(
      [](PyObject* b) {
        if (!PyBytes_CheckExact(b)) return Ref();
        const int r = gNamefacts.api.InfoDefinesScope(b);
        return r < 0 ? Ref() : Ref::borrow(r ? Py_True : Py_False);
      },
      ibytes);
}

Ref NamefactsScopeNameDefinedByInfo(PyObject* ibytes) {
  return CallNamefactsNatively<"ScopeNameDefinedByInfo">(
      [](PyObject* b) { return PyBytes_CheckExact(b) ? Ref::steal(gNamefacts.api.ScopeNameDefinedByInfo(b)) : Ref(); },
      ibytes);
}

Ref NamefactsNonNestedSplit(PyObject* text, PyObject* sep) {
  return CallNamefactsNatively<"NonNestedSplit">(
      [](PyObject* t, PyObject* s) { return Ref::steal(gNamefacts.api.NonNestedSplit(t, s, nullptr)); }, text, sep);
}

Ref NamefactsNonNestedFind(PyObject* text, PyObject* to_find) {
  return CallNamefactsNatively<"NonNestedFind">(
      [](PyObject* t, PyObject* f) { return PositionAnswer(gNamefacts.api.NonNestedFind(t, f, nullptr)); }, text,
      to_find);
}

Ref NamefactsNonNestedFindBytes(PyObject* text_bytes, PyObject* s_bytes) {
  return CallNamefactsNatively<"NonNestedFindBytes">(
      [](PyObject* t, PyObject* s) {
        if (!PyBytes_CheckExact(t) || !PyBytes_CheckExact(s)) return Ref();
        return PositionAnswer(gNamefacts.api.NonNestedFindBytes(t, s, nullptr));
      },
      text_bytes, s_bytes);
}

// The key through nestfacts' table, without the constructor's argument
// handling, when the texts are what the constructor takes (str or None);
// else through the constructor, which raises its error.
PyObject* NewKey(PyObject* for_loc, PyObject* for_scope, PyObject* scan_name, PyObject* scanned_loc,
                 PyObject* scanned_scope) {
  auto text = [](PyObject* t) { return t == Py_None || PyUnicode_Check(t); };
  if (text(for_scope) && text(scan_name) && text(scanned_scope))
    return gNestfacts.api.NestFactsKey(for_loc, for_scope, scan_name, scanned_loc, scanned_scope);
  return PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(gNestfacts.key.type), for_loc, for_scope, scan_name,
                                      scanned_loc, scanned_scope, nullptr);
}

bool JoinInPlace(PyObject* func, PyObject* module, PyObject* toks, Ref& out) {
  if (!OwnNamefactsFunction(func, module, "JoinTokens") || !PyList_CheckExact(toks)) return false;
  const Py_ssize_t n = PyList_GET_SIZE(toks);
  std::vector<std::string_view> texts(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (!PlainToken(PyList_GET_ITEM(toks, i), texts[static_cast<std::size_t>(i)])) return false;
  }
  if (n == 1 && (texts[0].empty() || texts[0].front() != '#')) {
    out = Ref::steal(PyBytes_FromStringAndSize(texts[0].data(), static_cast<Py_ssize_t>(texts[0].size())));
    return true;
  }
  namefacts::core::TokenJoiner joiner;
  if (n > 1) {
    for (std::string_view t : texts) joiner.Add(t);
  }
  const std::string& text = joiner.text();
  out = Ref::steal(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  return true;
}

PyObject* AppendLogicalIndex(PyObject* ibytes, PyObject* logical_i_bytes) {
  namefacts::PackedOpsObject* ops = gNamefacts.PackedOps();
  return namefacts::Imports::Call<&namefacts::PackedOpsVTable::AppendLogicalIndexBytesSuffix>(ops, ibytes,
                                                                                              logical_i_bytes);
}

PyObject* UnpackTypeHint(PyObject* ibytes) {
  return kit::CallMethod<"UnpackTypeHint">(reinterpret_cast<PyObject*>(gNamefacts.PackedOps()), ibytes).release();
}

PyObject* PrefixWithScope(PyObject* ibytes, PyObject* scope_name) {
  Ref result = Ref::steal(NF().PrefixWithLocationAndScope(ibytes, Py_None, scope_name));
  if (!result || !kit::ExpectType(result.get(), &PyBytes_Type, false)) return nullptr;
  return result.release();
}

namespace {

// Whether `clock` is the time module's own time(): its value is then read
// as it reads it, without a call and a float made for each reading. The
// verdict is kept for the last clock asked about.
bool IsSystemTime(PyObject* clock) {
  static PyObject* checked = nullptr;
  static bool verdict = false;
  if (clock == checked) return verdict;
  verdict = false;
  if (PyCFunction_CheckExact(clock)) {
    auto* fn = reinterpret_cast<PyCFunctionObject*>(clock);
    PyObject* owner = fn->m_self;
    const char* owner_name = owner && PyModule_CheckExact(owner) ? PyModule_GetName(owner) : nullptr;
    if (!owner_name) PyErr_Clear();
    verdict = owner_name && std::strcmp(owner_name, "time") == 0 && std::strcmp(fn->m_ml->ml_name, "time") == 0;
  }
  kit::Assign(checked, Py_NewRef(clock));
  return verdict;
}

}  // namespace

int OutOfTime(double end_time) {
  PyObject* clock = gQuickpath.TimeFunc();
  if (clock && IsSystemTime(clock)) return end_time <= _PyTime_AsSecondsDouble(_PyTime_GetSystemClock());
  return gQuickpath.PastTime(end_time);
}

PyObject* TokenList(StmtSpanObject* line) { return PySequence_List(line->fToks); }

bool IsText(PyObject* obj, const char* text) {
  return PyUnicode_Check(obj) && PyUnicode_CompareWithASCIIString(obj, text) == 0;
}

}  // namespace nestwalker::singlescope
