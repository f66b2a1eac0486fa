// The catalogue of node classes: each class's kSupportedRules (the grammar
// rules whose nodes it serves) and the presets of CPGenParserImpl.kClsForState.
#include <initializer_list>

#include "duderuro/treeprobe/internal.h"

namespace treeprobe {
namespace {

// Hangs grammar data on Python classes that have already been made. SetSupportedRules walks kRules
// and gives each listed class its own list of rule texts, while MakeClsForState turns kPresets
// into one dict from name to class and sets it on the parser class. Both tables hold the addresses
// of the class globals and read them only when these functions run, so the globals must be filled
// first. Either function stops at its first failure with false and the Python error set, and
// SetSupportedRules leaves the classes it has already done as they are.
struct Rules {
  // Points at the global, not at the class: the table can then be initialised before any class
  // exists.
  PyTypeObject* const* cls;
  // The array behind this list lives as long as kRules because the rows are brace-initialised in
  // place; a Rules copied out of a shorter-lived object would dangle.
  std::initializer_list<const char*> texts;
};

// An empty row still has an effect: it sets an empty list on that class, which hides any list a
// lookup would otherwise find on a base.
const Rules kRules[] = {
    {&gNodeType, {}},
    {&gExpressionType, {}},
    {&gIfElseExpressionType, {"test: or_test ['if' or_test 'else' test] | lambdef"}},
    {&gOperatorExpressionType,
     {"or_test: and_test ('or' and_test)*", "and_test: not_test ('and' not_test)*",
      "not_test: 'not' not_test | comparison", "comparison: expr (comp_op expr)*", "expr: xor_expr ('|' xor_expr)*",
      "xor_expr: and_expr ('^' and_expr)*", "and_expr: shift_expr ('&' shift_expr)*",
      "shift_expr: arith_expr (('<<'|'>>') arith_expr)*", "arith_expr: term (('+'|'-') term)*",
      "term: factor (('*'|'/'|'%'|'//') factor)*"}},
    {&gStarExpressionType, {"star_expr: '*' expr"}},
    {&gFunctionParameterDefType, {"fpdef: NAME | '(' fplist ')'", "tfpdef: NAME [':' test]"}},
    {&gDefiningArglistType, {"fplist: fpdef (',' fpdef)* [',']"}},
    {&gIfStmtType, {"if_stmt: 'if' test ':' suite ('elif' test ':' suite)* ['else' ':' suite]"}},
    {&gDelStmtType, {"del_stmt: 'del' exprlist"}},
    {&gSingleDecoratorType, {"decorator: '@' dotted_name [ '(' [arglist] ')' ] NEWLINE"}},
    {&gDottedNameType, {"dotted_name: NAME ('.' NAME)*"}},
    {&gMultipleDecoratorsType, {"decorators: decorator+"}},
    {&gExceptClauseType,
     {"except_clause: 'except' [test [('as' | ',') test]]", "except_clause: 'except' [test ['as' NAME]]"}},
    {&gAnnotatedAssignType, {"annassign: ':' test ['=' test]"}},
    {&gYieldExprType, {"yield_expr: 'yield' [testlist]", "yield_expr: 'yield' [yield_arg]"}},
    {&gYieldArgType, {"yield_arg: 'from' test | testlist"}},
    {&gTestListStarExprType,
     {"exprlist: expr (',' expr)* [',']", "testlist: test (',' test)* [',']",
      "testlist_star_expr: (test|star_expr) (',' (test|star_expr))* [',']",
      "testlist_comp: test ( comp_for | (',' test)* [','] )",
      "testlist_comp: (namedexpr_test|star_expr) ( comp_for | (',' (namedexpr_test|star_expr))* [','] )"}},
    {&gListmakerType, {"listmaker: test ( list_for | (',' test)* [','] )"}},
    {&gAtomWithTrailersType, {}},
    {&gAtomExprType, {"atom_expr: [AWAIT] atom trailer*"}},
    {&gPowerType, {"power: atom trailer* ['**' factor]", "power: atom_expr ['**' factor]"}},
    {&gNamedExprType, {"namedexpr_test: test [':=' test]"}},
};

struct Preset {
  const char* name;
  PyTypeObject* const* cls;
};

// Names must be unique, since a later row would replace an earlier one in the dict. Classes may
// repeat: comp_for, sync_comp_for and list_for all give gCompForType.
const Preset kPresets[] = {
    {"NAME", &gNameLiteralType},
    {"STRING", &gStringLiteralType},
    {"NUMBER", &gNumberLiteralType},
    {"ELLIPSIS", &gExpressionType},
    {"with_stmt", &gWithStmtType},
    {"with_item", &gWithItemType},
    {"pass_stmt", &gPassStmtType},
    {"expr_stmt", &gExprStmtType},
    {"return_stmt", &gReturnStmtType},
    {"power", &gPowerType},
    {"trailer", &gTrailerType},
    {"atom", &gAtomType},
    {"funcdef", &gFuncdefStmtType},
    {"global_stmt", &gGlobalStmtType},
    {"nonlocal_stmt", &gNonlocalStmtType},
    {"lambdef", &gLambdaExprType},
    {"lambdef_nocond", &gLambdaExprType},
    {"parameters", &gParametersType},
    {"typedargslist", &gDefiningArglistType},
    {"varargslist", &gDefiningArglistType},
    {"arglist", &gUsedArglistType},
    {"argument", &gSingleUsedArgumentType},
    {"classdef", &gClassdefStmtType},
    {"for_stmt", &gForStmtType},
    {"import_name", &gImportNamesStmtType},
    {"import_from", &gFromImportStmtType},
    {"comp_for", &gCompForType},
    {"sync_comp_for", &gCompForType},
    {"list_for", &gCompForType},
    {"factor", &gFactorExprType},
};

}  // namespace

bool SetSupportedRules(PyObject*) {
  for (const Rules& r : kRules) {
    // A fresh list for each class, so changing one class's list from Python leaves the others
    // alone.
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return false;
    for (const char* text : r.texts) {
      Ref s = Ref::steal(PyUnicode_FromString(text));
      // The append takes its own reference, so s can drop its one at the end of each pass.
      if (!s || PyList_Append(list.get(), s.get()) < 0) return false;
    }
    if (PyObject_SetAttrString(AsObject(*r.cls), "kSupportedRules", list.get()) < 0) return false;
  }
  return true;
}

bool MakeClsForState(PyObject*) {
  Ref presets = Ref::steal(PyDict_New());
  if (!presets) return false;
  for (const Preset& p : kPresets) {
    if (PyDict_SetItemString(presets.get(), p.name, AsObject(*p.cls)) < 0) return false;
  }
  // The class attribute keeps the dict alive after presets lets go.
  return PyObject_SetAttrString(AsObject(gParserImplType), "kClsForState", presets.get()) == 0;
}

}  // namespace treeprobe
