// Set-up of duderuro.reasonnotes: the records are made first, the store once
// CDestroyable is bound; namefacts and nestfacts are bound for the records'
// scopes, infos and pseudo-scope records.
#include "environment/reasonnotes/internal.h"

namespace reasonnotes {
namespace {

using NamefactsVariables =
    namefacts::VariablesTable::Pick<&namefacts::Api::kSelfTypeVarName, &namefacts::Api::kTypeParameterKind,
                                    &namefacts::Api::scopenameops, &namefacts::Api::packedops>;
using NamefactsFunctions = namefacts::FunctionsTable::Pick<
    &namefacts::Api::RemoveAllScopeNameSubscripts, &namefacts::Api::ParentScopeName, &namefacts::Api::LeafScopeName,
    &namefacts::Api::SplitScopeNameFromSuffixes, &namefacts::Api::EnsureScopeNameIndicies,
    &namefacts::Api::StripSubscriptsFromLeafScopeName, &namefacts::Api::JoinTwoScopeNames,
    &namefacts::Api::NonNestedFind, &namefacts::Api::NonNestedSplit, &namefacts::Api::NonNestedSplitBytes,
    &namefacts::Api::SplitSubscripts>;
using NamefactsRecords =
    namefacts::RecordsTable::Pick<&namefacts::Api::PopLeadingPrefixes, &namefacts::Api::UnpackDefInfoStr,
                                  &namefacts::Api::UnpackClassInfo, &namefacts::Api::ScopeNameDefinedByInfo,
                                  &namefacts::Api::Scope, &namefacts::Api::FullyScopedName,
                                  &namefacts::Api::FullyScopedNameWithScope, &namefacts::Api::FullyScopedForScopeName>;
using NamefactsResolved =
    namefacts::ResolvedTable::Pick<&namefacts::Api::SingleResolvedInfo, &namefacts::Api::CreateSingleResolvedForClass>;
using NestfactsUsed = nestfacts::ApiTable::Pick<&nestfacts::Api::NestFactsKey>;

// PyModule_AddIntConstant returns 0 on success, so the chain stops at the first failure with its
// exception still set.
bool AddFlags(PyObject* m) {
  return PyModule_AddIntConstant(m, "kIsMethodFlag", kIsMethodFlag) == 0 &&
         PyModule_AddIntConstant(m, "kIsStaticMethodFlag", kIsStaticMethodFlag) == 0 &&
         PyModule_AddIntConstant(m, "kIsClassMethodFlag", kIsClassMethodFlag) == 0;
}

// The steps depend on each other. gNames.Make comes first because NewRecord passes
// gNames.emptyTuple, and the store classes are left to MakeDerived because they need CDestroyable,
// which Bind imports.
struct SetUp {
  static bool MakeClasses(PyObject* m) { return gNames.Make() && MakeRecordClasses(m) && AddFlags(m); }

  // The Pick lists above name the table entries to bind. Code here that starts to use another
  // entry of gNamefacts.api or gNestfacts has to add it to them.
  static bool Bind(kit::Binder& b) {
    if (!gDestroyable.Import(b) ||
        !gNamefacts.Import<NamefactsVariables, NamefactsFunctions, NamefactsRecords, NamefactsResolved>(b) ||
        !gNestfacts.Import<NestfactsUsed>(b))
      return false;
    // Both are null until now. The record classes made earlier hold the addresses of these
    // variables, not their values, so their typed fields see the classes from here on; a keyword
    // set before this point would store its value unchecked.
    gScopeType = gNamefacts.scope.type;
    gSingleType = gNamefacts.singleResolvedInfo.type;
    return true;
  }

  static bool MakeDerived(PyObject* m) { return MakeStoreClasses(m); }
};

}  // namespace

using ThisModule = kit::Module<"duderuro.reasonnotes", SetUp>;

}  // namespace reasonnotes

// The interpreter looks this function up by name: PyInit_ followed by the last part of the
// module's dotted name.
PyMODINIT_FUNC PyInit_reasonnotes() { return reasonnotes::ThisModule::Init(); }
