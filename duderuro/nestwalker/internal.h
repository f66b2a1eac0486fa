// What the sources of duderuro.nestwalker share: the bound neighbours, the
// classes, the module variables and the makers of the classes.
#pragma once

#include <Python.h>

#include "duderuro/namefacts/namefacts.h"
#include "duderuro/nestfacts/nestfacts.h"
#include "duderuro/nestwalker/nestwalker.h"
#include "duderuro/stmtspan/stmtspan.h"
#include "duderuro/textkit/textkit.h"
#include "duderuro/treeprobe/treeprobe.h"
#include "kit/kit.hpp"
#include "quickpath/quickpath.h"
#include "trelbase/destroyable/destroyable.h"

namespace nestwalker {

using kit::Ref;
using stmtspan::StmtSpanObject;

// --- Bound neighbours ------------------------------------------------------------------

extern destroyable::Imports gDestroyable;
extern stmtspan::Imports gStmtspan;
extern quickpath::Imports gQuickpath;
extern namefacts::Imports gNamefacts;
extern nestfacts::Imports gNestfacts;
extern textkit::Imports gTextkit;
extern treeprobe::Imports gTreeprobe;
extern kit::ImportedClass<treeprobe::AnalyzerObject, treeprobe::AnalyzerVTable> gAnalyzer;
extern PyTypeObject* gStmtSpanType;  // CStmtSpan, once bound

// --- The module's classes and variables ------------------------------------------------

extern PyTypeObject* gScannerType;
extern PyTypeObject* gScopeStackItemType;
extern PyTypeObject* gSuiteStashType;
extern PyTypeObject* gPerFileInfoType;
extern PyTypeObject* gScannerBaseType;
extern PyTypeObject* gSingleScopePrimaryScannerType;
extern PyTypeObject* gScopeBodyFinderType;
extern PyTypeObject* gWholeFilePrimaryScannerType;
extern PyTypeObject* gSharedObjectsType;
extern PyTypeObject* gSingleScopeSecondaryScannerType;
extern PyTypeObject* gWholeFileSecondaryScannerType;

extern ScannerBaseVTable gScannerBaseVTable;

// The five scan states (None until the body stores them).
extern PyObject* gReadyToScan;
extern PyObject* gWaitingForData;
extern PyObject* gFinishedScanning;
extern PyObject* gTimedOut;
extern PyObject* gScanAbandoned;

extern PyObject* gNotYetFetched;      // _kNotYetFetched
extern PyObject* gUnsetLogical;       // _kUnsetLogical
extern PyObject* gStackItemFreeList;  // _gStackItemFreeList
extern PyObject* gModule;             // the module object, borrowed

// --- Shared helpers ---------------------------------------------------------------------

// The line record `obj` (a CStmtSpan or subclass), else null with TypeError.
StmtSpanObject* AsLine(PyObject* obj);
// Whether `obj` is a CStmtSpan (or subclass).
bool IsLine(PyObject* obj);
// The lists of a scope's lines and the sets of scope names grow to the size
// of a file; a full pass of the collector visits every item they hold. They
// are kept out of the collector's lists while each item is a line record of
// the exact class, a text or bytes (none leads back to a container), and come
// back when an item of another kind is added.
void KeepOutOfCollector(PyObject* container);
// After `item` was added to `container`: the container back in the
// collector's lists unless no cycle can pass through the item.
void NoteAdded(PyObject* container, PyObject* item);
// A list of a file's lines (the line cache's own, a scope's body handed
// out) while it holds line records of the exact class only: out of the
// collector's lists as well. A record leads back to no list, so no cycle
// passes through it; the owners only ever store such records in them.
void KeepLinesOutOfCollector(PyObject* lines);
// A list of (name, info bytes) pairs of a record's names, as items() gives
// them, out of the collector's lists with its pairs when each pair is an
// exact tuple of a text and bytes (a full pass visited every pair: 0.03 s
// for 200,000); a pair made of the same texts and parts of the bytes may
// take a pair's place.
void KeepPairsOutOfCollector(PyObject* items);
// kind strings of line records, as stmtspan holds them now (borrowed).
PyObject* CommentKind();
PyObject* BlankKind();
PyObject* ClassDefKind();
PyObject* FunctionDefKind();
// Whether the kind string `kind` is `expected` (1, 0, -1 with an error).
int SameKind(PyObject* kind, PyObject* expected);

// The module functions of the line predicates; 1, 0 or -1 with an error.
int IsScopeDef(PyObject* logical);
int IsAsyncDef(PyObject* scope_def);
PyObject* FindDecoratorLogicals(Py_ssize_t scope_i, PyObject* logical_list);

// Hands `owner` to the stepped release when a dict, set or list of a huge
// length is reached from it: 1 when queued, 0 when it is left to its other
// holders as it is, -1 with an error. Once only the queue holds it, later
// idle calls empty such containers a bounded number of items at a time.
int ReleaseInSteps(PyObject* owner);
bool AddReleaseFunctions(PyObject* m);

// Stack items from and to the free list.
PyObject* NewStackItem();
bool DelStackItem(PyObject* item);

// The abstract Scan and its row, which every scanner class overrides.
PyObject* AbstractScan(ScannerObject* self, double end_time);
using ScanOp = kit::Op<"Scan", &ScannerVTable::Scan, AbstractScan, "end_time">;

// Makes a scanner class over _CScannerBase: its table a copy of the base's
// with the rows of `OpsT` filled in, constructed by `init`.
template <class ClassT, class OpsT, class VT>
bool MakeScannerClass(PyObject* m, const char* name, VT& vtable, PyTypeObject** type, initproc init) {
  kit::Inherit<ScannerBaseVTable>(vtable, gScannerBaseVTable);
  OpsT::Fill(vtable);
  if (!ClassT::Make(m, {.name = name,
                        .flags = Py_TPFLAGS_BASETYPE,
                        .methods = OpsT::Methods(),
                        .init = init,
                        .vtable = &vtable,
                        .base = reinterpret_cast<PyObject*>(gScannerBaseType)}))
    return false;
  *type = ClassT::type;
  return true;
}

// The makers, in the order the module registers the classes.
bool MakeScanner(PyObject* m);
bool MakeScopeStackItem(PyObject* m);
bool MakeSuiteStash(PyObject* m);
bool MakePerFileInfo(PyObject* m);
bool MakeScannerBase(PyObject* m);
bool MakeSingleScopePrimaryScanner(PyObject* m);
bool MakeScopeBodyFinder(PyObject* m);
bool MakeWholeFilePrimaryScanner(PyObject* m);
bool MakeSharedObjects(PyObject* m);
bool MakeSingleScopeSecondaryScanner(PyObject* m);
bool MakeWholeFileSecondaryScanner(PyObject* m);

// Parts of the module body.
bool AddStackItemFunctions(PyObject* m);
bool AddSuiteStashBody(PyObject* m);
bool AddScanStates(PyObject* m);
bool AddPredicateFunctions(PyObject* m);
bool KeepSuiteStashModule(PyObject* module);

}  // namespace nestwalker
