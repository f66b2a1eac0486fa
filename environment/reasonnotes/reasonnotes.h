// Public declarations of duderuro.reasonnotes, the store of details inferred
// about classes, callables, type aliases, def lines and typing special forms:
// the layouts and tables of its ten classes and the binder with which the
// inference modules import them (instance sizes compared).
//
// The store's operations are reached by Python attribute lookup; the tables
// below give C callers the same operations without a lookup. Object results
// are new references, null with an exception set; truth results are 1 or 0,
// -1 with an exception set.
#pragma once

#include <Python.h>

#include "kit/classes.hpp"
#include "kit/module.hpp"
#include "trelbase/destroyable/destroyable.h"

namespace reasonnotes {

inline constexpr const char kModuleName[] = "duderuro.reasonnotes";

// Bits of CCallableDetails.fMethodFlags (module constants of the same names).
inline constexpr int kIsMethodFlag = 1;
inline constexpr int kIsStaticMethodFlag = 2;
inline constexpr int kIsClassMethodFlag = 4;

// --- _CSingleFileTypeVarInfo: the type variables of a class as declared in its file ---

struct SingleFileTypeVarInfoObject {
  static constexpr const char* kTypeName = "_CSingleFileTypeVarInfo";
  PyObject_HEAD PyObject* fLoc;  // the file that declares them
  PyObject* fTypeVarNames;       // tuple of str, in declaration order
};

// --- CReasonNotes: the base of every details record -----------------------------

struct ReasonNotesObject;

struct ReasonNotesVTable {
  // The pseudo-scope record of a type alias or def line (CNestFacts), else None.
  PyObject* (*GetNestFacts)(ReasonNotesObject* self, PyObject* ctx);
};

struct ReasonNotesObject {
  static constexpr const char* kTypeName = "CReasonNotes";
  PyObject_HEAD const ReasonNotesVTable* vtab;
  PyObject* fDefinedScope;                  // CScope, leaf subscripts kept
  PyObject* fNoSubscriptsDefinedScope;      // CScope without any subscript
  PyObject* fNoSubscriptsDefinedScopeName;  // str
  PyObject* fSubscripts;                    // leaf subscripts text or None
  PyObject* fDefinedScopeName;              // str
  PyObject* fPrimarySingle;                 // CSingleResolvedInfo of the definition
};

// --- CDetailsWithSelfVar: details that bind type variables ----------------------------

struct DetailsWithSelfVarVTable : ReasonNotesVTable {
  // A new dict: type-variable name -> CFullyScopedName.
  PyObject* (*GetTypeVarSubstitionDict)(ReasonNotesObject* self, PyObject* loc, PyObject* extra);
  // The term bound to the self type variable; with `bound_only` None unless
  // something other than the defining class is bound.
  PyObject* (*GetSelfTypeVarValue)(ReasonNotesObject* self, int bound_only);
};

struct DetailsWithSelfVarObject : ReasonNotesObject {
  static constexpr const char* kTypeName = "CDetailsWithSelfVar";
  PyObject* fTypeVarNames;       // tuple of str: the items of fSubscripts bind these in order
  PyObject* fInheritedTypeVars;  // dict name -> CFullyScopedName bound through bases or parent, or None
};

// --- CClassDetails --------------------------------------------------------------------

struct ClassDetailsObject;

struct ClassDetailsVTable : DetailsWithSelfVarVTable {
  int (*UsesTypeVar)(ClassDetailsObject* self, PyObject* name, PyObject* loc);
  PyObject* (*GetOrderedTypeVars)(ClassDetailsObject* self, PyObject* loc);  // tuple of str
  PyObject* (*Specialize)(ClassDetailsObject* self, PyObject* part, PyObject* ctx);
  PyObject* (*SpecializeSingle)(ClassDetailsObject* self, PyObject* single);
};

struct ClassDetailsObject : DetailsWithSelfVarObject {
  static constexpr const char* kTypeName = "CClassDetails";
  PyObject* fImmediateBaseList;   // tuple of (base text, details or None)
  PyObject* fAllBaseDetailsList;  // tuple, attribute-search order, None for an unresolved base
  bool fAllBasesResolved;
  bool fIsGenericSubClass;
  PyObject* fTypeVarInfo;  // _CSingleFileTypeVarInfo or None
};

// --- CCallableDetails -------------------------------------------------------------------

struct CallableDetailsObject;

struct CallableDetailsVTable : DetailsWithSelfVarVTable {
  PyObject* (*GetTypeVarNameList)(CallableDetailsObject* self, PyObject* loc);  // list of str
};

struct CallableDetailsObject : DetailsWithSelfVarObject {
  static constexpr const char* kTypeName = "CCallableDetails";
  Py_ssize_t fMethodFlags;
  PyObject* fParentDetails;  // CClassDetails of the defining class or None
};

// --- CTypeAliasDetails, CDefLineDetails -------------------------------------------------------

struct TypeAliasDetailsObject;

struct TypeAliasDetailsVTable : ReasonNotesVTable {
  PyObject* (*Specialize)(TypeAliasDetailsObject* self, PyObject* part, PyObject* ctx);
};

struct TypeAliasDetailsObject : ReasonNotesObject {
  static constexpr const char* kTypeName = "CTypeAliasDetails";
  PyObject* fDefinition;  // str
  PyObject* fTypeParams;  // list of CUnpackedDeclTypeParam or None
};

struct DefLineDetailsObject : ReasonNotesObject {
  static constexpr const char* kTypeName = "CDefLineDetails";
  PyObject* fTypeParams;  // list of CUnpackedDeclTypeParam or None
};

// --- CSpecialFormDetails ----------------------------------------------------------------------

struct SpecialFormDetailsObject;

struct SpecialFormDetailsVTable : ReasonNotesVTable {
  int (*ContainsLiteralValueFromTypeOfValue)(SpecialFormDetailsObject* self, PyObject* val_details);
};

struct SpecialFormDetailsObject : ReasonNotesObject {
  static constexpr const char* kTypeName = "CSpecialFormDetails";
  PyObject* fSpecialFormName;    // str: "Literal", "Any", ...
  PyObject* fTypeOfDetailsList;  // for a literal value: the details of its types, else None
  PyObject* fLiteralValues;      // tuple of literal texts or None
};

// --- CDetailsStore and _CDetailsStoreImpl -----------------------------------------------------

struct DetailsStoreObject;

struct DetailsStoreVTable : destroyable::DestroyableVTable {
  PyObject* (*GetDetails)(DetailsStoreObject* self, PyObject* obj, PyObject* ctx);
  PyObject* (*GetClassDetails)(DetailsStoreObject* self, PyObject* x, PyObject* ctx);
  PyObject* (*GetDetailsForInstance)(DetailsStoreObject* self, PyObject* resolved, PyObject* ctx);
  PyObject* (*GetCallableDetails)(DetailsStoreObject* self, PyObject* def_single, PyObject* ctx);
  PyObject* (*GetDetailsSet)(DetailsStoreObject* self, PyObject* resolved, PyObject* ctx);
  PyObject* (*GetTypeAliasDetailsForName)(DetailsStoreObject* self, PyObject* term, PyObject* ctx);
  PyObject* (*GetTypeAliasDetails)(DetailsStoreObject* self, PyObject* x, PyObject* ctx);
  PyObject* (*GetDefLineDetails)(DetailsStoreObject* self, PyObject* scope, PyObject* ctx);
};

struct DetailsStoreObject : destroyable::DestroyableObject {
  static constexpr const char* kTypeName = "CDetailsStore";
};

struct DetailsStoreImplObject : DetailsStoreObject {
  static constexpr const char* kTypeName = "_CDetailsStoreImpl";
  PyObject* fEngine;         // answers Resolve and GetNestFacts by attribute
  PyObject* fTypingSupport;  // answers IsSpecialFormName by attribute, or None
  PyObject* _fCache;         // CContextAwareCache of details, or None
  PyObject* _fBuilding;      // set of keys whose details are being built
};

// --- The binder ------------------------------------------------------------------------------

struct Imports {
  PyTypeObject* singleFileTypeVarInfo = nullptr;
  kit::ImportedClass<ReasonNotesObject, ReasonNotesVTable> reasonNotes;
  kit::ImportedClass<DetailsStoreObject, DetailsStoreVTable> detailsStore;
  kit::ImportedClass<ClassDetailsObject, ClassDetailsVTable> classDetails;
  kit::ImportedClass<SpecialFormDetailsObject, SpecialFormDetailsVTable> specialFormDetails;
  kit::ImportedClass<DetailsWithSelfVarObject, DetailsWithSelfVarVTable> detailsWithSelfVar;
  kit::ImportedClass<CallableDetailsObject, CallableDetailsVTable> callableDetails;
  kit::ImportedClass<TypeAliasDetailsObject, TypeAliasDetailsVTable> typeAliasDetails;
  kit::ImportedClass<DefLineDetailsObject, ReasonNotesVTable> defLineDetails;
  kit::ImportedClass<DetailsStoreImplObject, DetailsStoreVTable> detailsStoreImpl;

  bool Import(const kit::Binder& b) {
    return (singleFileTypeVarInfo =
                b.Class(kModuleName, "_CSingleFileTypeVarInfo", sizeof(SingleFileTypeVarInfoObject))) &&
           b.Class(reasonNotes, kModuleName, "CReasonNotes") && b.Class(detailsStore, kModuleName, "CDetailsStore") &&
           b.Class(classDetails, kModuleName, "CClassDetails") &&
           b.Class(specialFormDetails, kModuleName, "CSpecialFormDetails") &&
           b.Class(detailsWithSelfVar, kModuleName, "CDetailsWithSelfVar") &&
           b.Class(callableDetails, kModuleName, "CCallableDetails") &&
           b.Class(typeAliasDetails, kModuleName, "CTypeAliasDetails") &&
           b.Class(defLineDetails, kModuleName, "CDefLineDetails") &&
           b.Class(detailsStoreImpl, kModuleName, "_CDetailsStoreImpl");
  }

  // Typed calls through the tables.
  static PyObject* GetDetails(PyObject* store, PyObject* obj, PyObject* ctx) {
    auto* s = reinterpret_cast<DetailsStoreObject*>(store);
    return Table(s)->GetDetails(s, obj, ctx);
  }
  static PyObject* GetClassDetails(PyObject* store, PyObject* x, PyObject* ctx) {
    auto* s = reinterpret_cast<DetailsStoreObject*>(store);
    return Table(s)->GetClassDetails(s, x, ctx);
  }
  static PyObject* GetDetailsSet(PyObject* store, PyObject* resolved, PyObject* ctx) {
    auto* s = reinterpret_cast<DetailsStoreObject*>(store);
    return Table(s)->GetDetailsSet(s, resolved, ctx);
  }
  static PyObject* GetNestFacts(PyObject* details, PyObject* ctx) {
    auto* d = reinterpret_cast<ReasonNotesObject*>(details);
    return d->vtab->GetNestFacts(d, ctx);
  }

 private:
  static const DetailsStoreVTable* Table(DetailsStoreObject* s) {
    return static_cast<const DetailsStoreVTable*>(s->vtab);
  }
};

}  // namespace reasonnotes
