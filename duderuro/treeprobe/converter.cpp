// CNodeToTextConverter: renders a parse subtree back to compact source text.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe {
namespace {

using Self = NodeToTextConverterObject;
using ConverterFields =
    kit::Fields<Self, kit::Field<"_fIncludeBracketText", &Self::_fIncludeBracketText, kit::kReadOnly>,
                kit::Field<"_fIncludeStringContents", &Self::_fIncludeStringContents, kit::kReadOnly>,
                kit::Field<"_fIncludeArgText", &Self::_fIncludeArgText, kit::kReadOnly>,
                kit::Field<"_fRecursionDepth", &Self::_fRecursionDepth, kit::kReadOnly>,
                kit::Field<"_fMaxDepth", &Self::_fMaxDepth, kit::kReadOnly>>;
using ConverterClass = kit::Class<Self, ConverterFields>;

int Init(Self* self, kit::Opt<bool> include_bracket_text, kit::Opt<bool> include_string_contents,
         kit::Opt<bool> include_arg_text) {
  self->_fIncludeBracketText = include_bracket_text.or_(false);
  self->_fIncludeStringContents = include_string_contents.or_(false);
  self->_fIncludeArgText = include_arg_text.or_(false);
  self->_fRecursionDepth = 0;
  self->_fMaxDepth = kMaxNodeDepth;
  return 0;
}

using NodeArg = kit::Typed<&gNodeType, true, kit::Match::Subclass>;
using TrailerArg = kit::Typed<&gTrailerType, true, kit::Match::Subclass>;
using ListArg = kit::Typed<&PyList_Type>;
using BytesArg = kit::Typed<&PyBytes_Type>;

int Flag(const kit::Opt<bool>& o, bool dflt) { return o.or_(dflt) ? 1 : 0; }

PyObject* TextForHintNodeMethod(Self* self, NodeArg node) { return self->vtab->TextForHintNode(self, node); }

PyObject* TextForNodeMethod(Self* self, NodeArg node, kit::Opt<bool> dotted_name_only,
                            kit::Opt<bool> discard_simple_parens, kit::Opt<bool> literal_only,
                            kit::Opt<bool> add_parens_if_operator, kit::Opt<bool> hint_unstringify) {
  const TextForNodeOptions opt{
      5,
      {Flag(dotted_name_only, false), Flag(discard_simple_parens, true), Flag(literal_only, false),
       Flag(add_parens_if_operator, false), Flag(hint_unstringify, false)}};
  return self->vtab->TextForNode(self, node, &opt);
}

PyObject* BytesForAtomPlusTrailersMethod(Self* self, NodeArg atom, ListArg trailers, kit::Opt<bool> dotted_name_only,
                                         kit::Opt<bool> discard_simple_parens, kit::Opt<bool> literal_only,
                                         kit::Opt<bool> hint_unstringify) {
  const AtomPlusTrailersOptions opt{4,
                                    {Flag(dotted_name_only, false), Flag(discard_simple_parens, true),
                                     Flag(literal_only, false), Flag(hint_unstringify, false)}};
  return self->vtab->BytesForAtomPlusTrailers(self, atom, trailers, &opt);
}

PyObject* BytesForTrailerListMethod(Self* self, ListArg trailer_list, kit::Opt<bool> dotted_name_only,
                                    kit::Opt<bool> literal_only, kit::Opt<BytesArg> prepend,
                                    kit::Opt<bool> hint_unstringify) {
  const TrailerListOptions opt{4,
                               {Flag(dotted_name_only, false), Flag(literal_only, false),
                                prepend.given ? prepend.value.get() : Py_None, Flag(hint_unstringify, false)}};
  return self->vtab->BytesForTrailerList(self, trailer_list, &opt);
}

PyObject* BytesForStringLiteralMethod(Self* self, PyObject* node) {
  return self->vtab->BytesForStringLiteral(self, node);
}

PyObject* SpecialCaseUnstringifySubscriptsMethod(Self* self, BytesArg before_lsqb, TrailerArg trailer,
                                                 bool literal_only) {
  return self->vtab->SpecialCaseUnstringifySubscripts(self, before_lsqb, trailer, literal_only ? 1 : 0);
}

PyMethodDef kMethods[] = {
    kit::Def<"TextForHintNode", TextForHintNodeMethod, "node">::Method(),
    kit::Def<"TextForNode", TextForNodeMethod, "node", "dotted_name_only", "discard_simple_parens", "literal_only",
             "add_parens_if_operator", "hint_unstringify">::Method(),
    kit::Def<"BytesForAtomPlusTrailers", BytesForAtomPlusTrailersMethod, "atom", "trailers", "dotted_name_only",
             "discard_simple_parens", "literal_only", "hint_unstringify">::Method(),
    kit::Def<"BytesForTrailerList", BytesForTrailerListMethod, "trailer_list", "dotted_name_only", "literal_only",
             "prepend", "hint_unstringify">::Method(),
    kit::Def<"_BytesForStringLiteral", BytesForStringLiteralMethod, "node">::Method(),
    kit::Def<"_SpecialCaseUnstringifySubscripts", SpecialCaseUnstringifySubscriptsMethod, "before_lsqb", "trailer",
             "literal_only">::Method(),
    kit::kEnd,
};

}  // namespace

bool MakeConverterClass(PyObject* m) {
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("Renders a parse subtree back to compact source text as bytes.")}, {0, nullptr}};
  if (!ConverterClass::Make(m, {.name = "duderuro.treeprobe.CNodeToTextConverter",
                                .methods = kMethods,
                                .init = kit::Def<"__init__", Init, "include_bracket_text", "include_string_contents",
                                                 "include_arg_text">::Init(),
                                .vtable = &kConverterOps,
                                .slots = slots}))
    return false;
  gConverterType = ConverterClass::type;
  return true;
}

}  // namespace treeprobe
