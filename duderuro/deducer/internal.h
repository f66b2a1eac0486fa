// What the sources of duderuro.deducer share: the bound neighbours, the
// module's tables and the set-up entry of each class file.
#pragma once

#include <Python.h>

#include <type_traits>

#include "duderuro/applyreason/applyreason.h"
#include "duderuro/constfold/constfold.h"
#include "duderuro/deducer/deducer.h"
#include "duderuro/hintreason/hintreason.h"
#include "duderuro/namefacts/namefacts.h"
#include "duderuro/nestfacts/nestfacts.h"
#include "duderuro/reasonframe/reasonframe.h"
#include "duderuro/reasonloops/reasonloops.h"
#include "duderuro/recencymap/recencymap.h"
#include "duderuro/sitememo/sitememo.h"
#include "duderuro/srctools/srctools.h"
#include "duderuro/stmtspan/stmtspan.h"
#include "duderuro/textkit/textkit.h"
#include "duderuro/treeprobe/treeprobe.h"
#include "environment/canonicalize/canonicalize.h"
#include "environment/farlink/farlink.h"
#include "environment/offerlister/offerlister.h"
#include "environment/reasondefs/reasondefs.h"
#include "environment/reasonnotes/reasonnotes.h"
#include "environment/reasonquirks/reasonquirks.h"
#include "kit/args.hpp"
#include "kit/classdef.hpp"
#include "kit/classes.hpp"
#include "kit/convert.hpp"
#include "kit/errors.hpp"
#include "kit/fields.hpp"
#include "kit/method.hpp"
#include "kit/module.hpp"
#include "kit/ref.hpp"
#include "kit/runtime.hpp"
#include "kit/signature.hpp"
#include "kit/table.hpp"
#include "kit/virtual.hpp"
#include "octetpool/octetpool.h"
#include "platform/fastgrammar/fastgrammar.h"
#include "quickpath/quickpath.h"
#include "trelbase/destroyable/destroyable.h"

namespace deducer {

// --- Bound neighbours ------------------------------------------------------------------

inline destroyable::Imports gDestroyable;
inline octetpool::Imports gOctetpool;
inline textkit::Imports gTextkit;  // its entries go to textkit::gApi
inline quickpath::Imports gQuickpath;
inline srctools::Imports gSrctools;
inline stmtspan::Imports gStmtspan;
inline namefacts::Imports gNamefacts;
inline sitememo::Imports gSiteMemo;
inline fastgrammar::Imports gFastgrammar;
inline recencymap::Imports gRecencymap;
inline nestfacts::Imports gNestfacts;
inline reasonnotes::Imports gReasonnotes;
inline reasonframe::Imports gReasonframe;
inline reasondefs::Imports gReasondefs;
inline reasonquirks::Imports gReasonquirks;
inline offerlister::Imports gOfferlister;
inline canonicalizer::Imports gCanonicalize;
inline farlink::Imports gFarlink;
// The other members of the inference cycle.
inline constfold::Imports gConstfold;
inline applyreason::Imports gApplyreason;
inline hintreason::Imports gHintreason;
inline reasonloops::Imports gReasonloops;

// The parse-tree classes the engine reads, beyond treeprobe's binder.
struct TreeClasses {
  treeprobe::Imports common;  // CNodeClassInfo, CNode, CExpression, COperatorExpression, __FinishedWithNode
  kit::ImportedClass<treeprobe::NodeObject, treeprobe::AtomVTable> atom;
  kit::ImportedClass<treeprobe::NodeObject, treeprobe::TrailerVTable> trailer;
  kit::ImportedClass<treeprobe::NodeObject, treeprobe::AtomWithTrailersVTable> atomWithTrailers;
  kit::ImportedClass<treeprobe::NodeObject, treeprobe::AtomExprVTable> atomExpr;
  kit::ImportedClass<treeprobe::AnalyzerObject, treeprobe::AnalyzerVTable> analyzer;
  kit::ImportedClass<treeprobe::NodeToTextConverterObject, treeprobe::NodeToTextConverterVTable> toText;
};
inline TreeClasses gTree;

// --- The module's tables (built by the module body, kept for the process) ---------------

struct Tables {
  PyObject* basicTypeNames = nullptr;       // kBasicTypeNames: set of str
  PyObject* builtinToTypingDict = nullptr;  // kBuiltinToTypingDict
  PyObject* typingToBuiltinDict = nullptr;  // kTypingToBuiltinDict
  PyObject* slotForBinaryOpStr = nullptr;   // operator text -> ".__method__"
  PyObject* slotForUnaryOpStr = nullptr;
  // The kind filters, in the order they are made.
  PyObject* defInfoOnly = nullptr;
  PyObject* classOrDefInfoOnly = nullptr;
  PyObject* filterForResolveInfoBytes = nullptr;
  PyObject* typeHintOnly = nullptr;
  PyObject* growingOnly = nullptr;
  // Shared constant tuples.
  PyObject* notFoundEntry = nullptr;      // (None, None, b"")
  PyObject* noScopeTriple = nullptr;      // (None, None, None)
  PyObject* genericOrProtocol = nullptr;  // ("Generic", "Protocol")
  PyObject* unionOrOptional = nullptr;    // ("Union", "Optional")
  PyObject* constructorTerms = nullptr;   // (".__init__", ".__new__")
  PyObject* unparsedLeaders = nullptr;    // (".", ":")
  // The arguments the engine's two result caches and the evaluator's cache
  // are made with: (name, capacity).
  PyObject* resolvedCacheArgs = nullptr;
  PyObject* instanceScopeListCacheArgs = nullptr;
  PyObject* evaluationCacheArgs = nullptr;
};
inline Tables gTables;

// Build the tables above: the type-name tables, then the rest (the filters
// from the bound prefix constants).
bool MakeTypeNameTables();
bool MakeEngineTables();

// --- Classes ------------------------------------------------------------------------------

// An object field of the three classes: read-only from Python, visited by
// the collector.
inline constexpr unsigned kObjectField = kit::kReadOnly | kit::kVisited;

inline PyTypeObject* gDeducerType = nullptr;
inline PyTypeObject* gNativeDeducerType = nullptr;
inline PyTypeObject* gConditionEvaluatorType = nullptr;

// Made once CDestroyable is bound, in this order.
bool MakeConditionEvaluator(PyObject* m);
bool MakeDeducer(PyObject* m);
bool MakeNativeDeducer(PyObject* m);

// ParseTextToNode, a module function, and its body for the engine: the tree
// of a str text, or None.
PyMethodDef ParseTextToNodeDef();
PyObject* ParseText(PyObject* text);

// The module object while it lives (borrowed), for the modules its body
// imported by name.
inline PyObject* gModule = nullptr;

// A slot's implementation that raises NotImplementedError with `Text` (none
// when empty), typed as the slot.
template <class M, kit::FixedString Text>
struct NotImplementedOf;
template <class VT, class R, class Self, class... A, kit::FixedString Text>
struct NotImplementedOf<kit::Virtual<R(Self*, A...)> VT::*, Text> {
  static R Call(Self*, A...) {
    if constexpr (Text.c_str()[0] == '\0') {
      PyErr_SetNone(PyExc_NotImplementedError);
    } else {
      PyErr_SetString(PyExc_NotImplementedError, Text.c_str());
    }
    if constexpr (std::is_pointer_v<R>) {
      return nullptr;
    } else {
      return static_cast<R>(-1);
    }
  }
};

}  // namespace deducer
