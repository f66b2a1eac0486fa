// What the sources of duderuro.constfold share: the bound classes and tables
// of the modules it reads, its module-level tables and the class makers.
#pragma once

#include "duderuro/constfold/constfold.h"
#include "duderuro/deducer/deducer.h"
#include "duderuro/namefacts/namefacts.h"
#include "duderuro/reasonframe/reasonframe.h"
#include "duderuro/sitememo/sitememo.h"
#include "duderuro/textkit/textkit.h"
#include "duderuro/treeprobe/treeprobe.h"
#include "kit/kit.hpp"
#include "quickpath/quickpath.h"

namespace constfold {

// The bindings made at import.
extern destroyable::Imports gDestroyable;
extern namefacts::Imports gNamefacts;
extern quickpath::Imports gQuickpath;
extern sitememo::Imports gSiteMemo;
extern reasonframe::Imports gReasonframe;
extern deducer::Imports gDeducer;  // CDeducer, bound with the cycle

// The parse-tree classes read here, sizes compared.
struct TreeClasses {
  treeprobe::Imports probe;  // CNode, CExpression, COperatorExpression, FinishedWithNode
  kit::ImportedClass<treeprobe::NodeObject, treeprobe::AtomVTable> atom;
  kit::ImportedClass<treeprobe::NodeObject, treeprobe::TrailerVTable> trailer;
  kit::ImportedClass<treeprobe::NodeObject, treeprobe::AtomExprVTable> atomExpr;
  kit::ImportedClass<treeprobe::NodeToTextConverterObject, treeprobe::NodeToTextConverterVTable> toText;

  bool Import(const kit::Binder& b);
};
extern TreeClasses gTree;

// The module-level tables, built once by the module body.
extern PyObject* gFilterForAddValuesFromTerm;  // CKindFilter of the seven kinds a definition may have
extern PyObject* gBuiltinLiteralConstants;     // "None", "True", "False" -> the constants
extern PyObject* gBasicTypeNames;
extern PyObject* gBuiltinToTypingDict;
extern PyObject* gTypingToBuiltinDict;
extern PyObject* gLongType;         // objtools.long
extern signed char gAugAssignKind;  // namefacts.kAugAssignKind

// The classes, once made.
extern PyTypeObject* gLiteralSupportType;
extern PyTypeObject* gValueFinderType;
extern PyTypeObject* gValueFinderImplType;

// Class makers, one source per class, run in this order once CDestroyable
// is bound.
bool MakeLiteralSupport(PyObject* m);
bool MakeValueFinder(PyObject* m);
bool MakeValueFinderImpl(PyObject* m);
namespace values {
bool MakeBoundOperationClass(PyObject* m);  // the finder's bound operations, no module attribute
}

// The module functions (functions.cpp), in the order the module adds them.
extern PyMethodDef kFunctions[];

}  // namespace constfold
