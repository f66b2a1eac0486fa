// _SingleResolvedInfo: one info-bytes item made into a resolved record that
// stands on its own: its leading location, scope, condition, builtins and
// typing terms applied, its logical-index suffix decoded, and the typing or
// builtins module's location given to hints and literals that name none.
#include "duderuro/deducer/nativededucer/engineimpl.h"

namespace deducer::engine {

using kit::Ref;

namespace {

const namefacts::Api& NF() { return gNamefacts.api; }

// `b[start:]` of bytes.
PyObject* BytesFrom(PyObject* b, Py_ssize_t start) {
  const Py_ssize_t n = PyBytes_GET_SIZE(b);
  // A start past the end is clamped, so a value shorter than the prefix gives empty bytes instead
  // of a negative length.
  if (start > n) start = n;
  return PyBytes_FromStringAndSize(PyBytes_AS_STRING(b) + start, n - start);
}

// Working state of one SingleResolvedInfo call. It starts as the caller's values, and the stages
// then replace fields one by one; None stands for an absent value.
struct Parts {
  Ref ibytes, loc, scope_name, condition;
};

// Applies one leading term; a later term overrides an earlier one.
bool ApplyTerm(Self* self, PyObject* term, Parts& parts) {
  if (!kit::ExpectType(term, &PyBytes_Type, false)) return false;
  const Py_ssize_t plen = *NF().kPrefixLen;
  if (StartsWith(term, *NF().kSpecificUrlPrefix)) {
    Ref payload = Ref::steal(BytesFrom(term, plen));
    Ref decode = kit::ImportedAttr<"namefacts", "DecodeUrl">(gModule);
    Ref create = kit::ImportedAttr<"location", "CreateFromUrl">(gModule);
    if (!payload || !decode || !create) return false;
    // Each call runs only if the one before it gave a result, so the single test of `loc` covers a
    // failure in decoding, text conversion or creation.
    Ref url = Ref::steal(PyObject_CallOneArg(decode.get(), payload.get()));
    Ref text = url ? Ref::steal(textkit::gApi.AsStr(url.get(), nullptr)) : Ref();
    Ref loc = text ? Ref::steal(PyObject_CallOneArg(create.get(), text.get())) : Ref();
    if (!loc) return false;
    parts.loc = std::move(loc);
  } else if (StartsWith(term, *NF().kSpecificScopePrefix)) {
    const textkit::Range from{1, {plen, 0}};
    Ref name = Ref::steal(textkit::gApi.AsStr(term, &from));
    if (!name) return false;
    parts.scope_name = std::move(name);
  } else if (StartsWith(term, *NF().kConditionalPrefix)) {
    Ref cond = Ref::steal(BytesFrom(term, plen));
    if (!cond) return false;
    parts.condition = std::move(cond);
  } else if (StartsWith(term, *NF().kBuiltinModulePrefix) || StartsWith(term, *NF().kTypingModulePrefix)) {
    const bool builtins = StartsWith(term, *NF().kBuiltinModulePrefix);
    Ref loc = Ref::steal(builtins ? BuiltinLoc(self) : TypingLoc(self));
    if (!loc) return false;
    parts.loc = std::move(loc);
    // A module prefix sets the scope as well as the location, so it also replaces a scope name
    // taken from an earlier term.
    parts.scope_name = Ref::borrow(*NF().kModuleScopeName);
  }
  // A term with none of these prefixes changes nothing and is not an error.
  return true;
}

bool PopLeading(Self* self, Parts& parts) {
  Ref pair = Ref::steal(NF().PopLeadingPrefixes(parts.ibytes.get()));
  if (!pair) return false;
  Ref out[2];
  if (!kit::Unpack(pair.get(), out, kit::Unpacking::Compiled)) return false;
  // None in the first slot means there was nothing to pop, so the info bytes stay as they were.
  if (out[0].get() == Py_None) return true;
  // The terms are applied in list order, which is what lets a later one win. The shortened info
  // bytes are stored only after all of them succeeded.
  if (!kit::ForEach(out[0].get(), [&](PyObject* term) { return ApplyTerm(self, term, parts); })) return false;
  if (!kit::ExpectType(out[1].get(), &PyBytes_Type)) return false;
  parts.ibytes = std::move(out[1]);
  return true;
}

// Cuts the logical-index suffix; the index when it is kept.
bool CutLogicalIndex(bool keep, Parts& parts, Py_ssize_t& logical_i) {
  if (parts.ibytes.get() == Py_None) return true;
  auto* packed = gNamefacts.PackedOps();
  const Py_ssize_t at =
      namefacts::Imports::Call<&namefacts::PackedOpsVTable::FindLogicalIndexSuffixStart>(packed, parts.ibytes.get());
  // The value -1 means both "no suffix" and "failed"; the pending exception tells them apart.
  if (at == -1 && PyErr_Occurred()) return false;
  if (at == -1) return true;
  // `keep` governs only the decoding of the index. The suffix is cut either way, and without
  // `keep` the caller's unknown index stays in `logical_i`.
  if (keep) {
    // The digits begin three bytes into the suffix: with a suffix found at 10, reading starts at
    // 13 and the cut below keeps bytes 0 to 9.
    const textkit::Range digits{1, {at + 3, 0}};
    logical_i = textkit::gApi.IntegerForBytes(parts.ibytes.get(), &digits);
    if (logical_i == -1 && PyErr_Occurred()) return false;
  }
  Ref cut = Ref::steal(PyBytes_FromStringAndSize(PyBytes_AS_STRING(parts.ibytes.get()), at));
  if (!cut) return false;
  parts.ibytes = std::move(cut);
  return true;
}

// Hints naming the typing module and typed literals, without a location.
bool DefaultLocation(Self* self, Parts& parts) {
  PyObject* ib = parts.ibytes.get();
  // A location from the caller or from a popped prefix wins over the defaults below.
  if (parts.loc.get() != Py_None || !PyBytes_Check(ib)) return true;
  const Py_ssize_t plen = *NF().kPrefixLen;
  PyObject* dot = *NF().kTypingModuleSymbolDot;
  // These views point into objects held elsewhere, so `parts.ibytes` must not be replaced until
  // the text has been copied into `rewritten`.
  const std::string_view text(PyBytes_AS_STRING(ib), static_cast<std::size_t>(PyBytes_GET_SIZE(ib)));
  const std::string_view dot_text(PyBytes_AS_STRING(dot), static_cast<std::size_t>(PyBytes_GET_SIZE(dot)));
  const bool hint = StartsWith(ib, *NF().kTypeHintPrefix) || StartsWith(ib, *NF().kInferredTypeHintPrefix);
  // The size test comes first because `substr` throws when its start lies past the end.
  if (hint && text.size() >= static_cast<std::size_t>(plen) && text.substr(plen).starts_with(dot_text)) {
    Ref loc = Ref::steal(TypingLoc(self));
    if (!loc) return false;
    // Drops the module symbol from the middle and keeps the hint prefix. With a prefix of 2 bytes
    // and a symbol of 3, a 12-byte value becomes bytes 0-1 followed by bytes 5-11.
    std::string rewritten(text.substr(0, plen));
    rewritten.append(text.substr(plen + dot_text.size()));
    Ref bytes = Ref::steal(PyBytes_FromStringAndSize(rewritten.data(), static_cast<Py_ssize_t>(rewritten.size())));
    if (!bytes) return false;
    parts.loc = std::move(loc);
    parts.ibytes = std::move(bytes);
    parts.scope_name = Ref::borrow(*NF().kModuleScopeName);
  } else if (StartsWith(ib, *NF().kTypedLiteralPrefix)) {
    Ref loc = Ref::steal(BuiltinLoc(self));
    if (!loc) return false;
    parts.loc = std::move(loc);
    parts.scope_name = Ref::borrow(*NF().kModuleScopeName);
  }
  return true;
}

}  // namespace

// The stages depend on their order: leading prefixes go first, since they may supply the location
// that switches the defaults off and since the defaults test how the remaining bytes begin.
// Omitted options mean no condition, prefixes popped and the index kept.
PyObject* SingleResolvedInfo(Self* self, PyObject* ibytes, PyObject* loc, PyObject* scope_name,
                             const OwnSingleResolvedInfoArgs* opt) {
  if (!kit::Check(PyBytes_Check(ibytes))) return nullptr;
  Parts parts{Ref::borrow(ibytes), Ref::borrow(loc), Ref::borrow(scope_name),
              Ref::borrow(kit::OptionalOr<0>(opt, Py_None))};
  const bool pop_leading = kit::OptionalOr<1>(opt, true);
  PyObject* keep_obj = kit::OptionalOr<2>(opt, Py_True);
  const int keep = PyObject_IsTrue(keep_obj);
  if (keep < 0) return nullptr;
  if (pop_leading && !PopLeading(self, parts)) return nullptr;
  // This value reaches the record unless a suffix is found and kept.
  Py_ssize_t logical_i = *NF().kUnknownLogicalIndex;
  if (!CutLogicalIndex(keep != 0, parts, logical_i) || !DefaultLocation(self, parts)) return nullptr;
  // The condition may be None or bytes, whether it came from the options or from a prefix.
  if (!kit::ExpectType(parts.condition.get(), &PyBytes_Type)) return nullptr;
  const namefacts::LogicalIndexOption index{1, {logical_i}};
  return reinterpret_cast<PyObject*>(NF().SingleResolvedInfo(parts.ibytes.get(), parts.loc.get(),
                                                             parts.scope_name.get(), parts.condition.get(), &index));
}

}  // namespace deducer::engine
