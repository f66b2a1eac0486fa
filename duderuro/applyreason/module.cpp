// duderuro.applyreason set-up: the six records are made before anything is
// bound, CCallableSupport once CDestroyable is, and the other members of the
// inference cycle are bound last, so the cycle imports in any order.
#include "duderuro/applyreason/internal.h"

namespace applyreason {

// Gives Python the entry point that builds this extension module. SetUp gathers the steps as
// static functions and is handed to kit::Module as a template argument, so PyInit_applyreason only
// has to call Init. Each step reports failure by returning false, and the sequences inside
// MakeClasses and Body stop at the first failure. The pointer below is state these steps share:
// MakeClasses gives it None, and Body later replaces that with the filter object it creates.
PyObject* gClassOrDefInfoOnly = nullptr;

namespace {

// Each row pairs the dotted name of a module with the last component of that name.
constexpr kit::ImportSpec kImports[] = {{"typing", "typing"},
                                        {"sys", "sys"},
                                        {"singleton", "singleton"},
                                        {"duderuro.srctools", "srctools"},
                                        {"duderuro.recencymap", "recencymap"},
                                        {"trelbase.destroyable", "destroyable"},
                                        {"duderuro._quickpath", "_quickpath"},
                                        {"duderuro.canonicalize", "canonicalize"},
                                        {"duderuro.reasondefs", "reasondefs"},
                                        {"duderuro.hintreason", "hintreason"},
                                        {"duderuro.reasonloops", "reasonloops"},
                                        {"duderuro.deducer", "deducer"},
                                        {"duderuro.reasonframe", "reasonframe"},
                                        {"duderuro.reasonquirks", "reasonquirks"},
                                        {"duderuro.reasonnotes", "reasonnotes"},
                                        {"duderuro.constfold", "constfold"},
                                        {"duderuro.sitememo", "sitememo"},
                                        {"duderuro.textkit", "textkit"},
                                        {"duderuro.namefacts", "namefacts"},
                                        {"duderuro.treeprobe", "treeprobe"},
                                        {"duderuro.nestfacts", "nestfacts"}};

struct SetUp {
  static bool MakeClasses(PyObject* m) {
    // None stands in until Body has the real filter, so the pointer is not null in between. The
    // test keeps a value that is already there.
    if (!gClassOrDefInfoOnly) gClassOrDefInfoOnly = Py_NewRef(Py_None);
    return MakeOverloadGroup(m) && MakeOverload(m) && MakeHintInfo(m) && MakeSingleOverloadArgData(m) &&
           MakeCallableMatchData(m) && MakePerOverloadMatchData(m);
  }

  static bool Bind(kit::Binder& b) { return BindOutside(b); }

  static bool MakeDerived(PyObject* m) { return MakeCallableSupport(m); }

  static bool BindCycle(kit::Binder& b) { return BindCycleMembers(b); }

  static bool Body(PyObject* m) {
    if (!kit::ImportModules(m, kImports)) return false;
    kit::Ref filter = kit::Ref::steal(NewClassOrDefInfoOnly());
    if (!filter) return false;
    // The new reference moves from `filter` into the global, so the Ref no longer releases it.
    kit::Assign(gClassOrDefInfoOnly, filter.release());
    static constexpr std::pair<const char*, Py_ssize_t> kMatchCodes[] = {
        {"kUnknownIfMatches", kUnknownIfMatches},
        {"kMatches", kMatches},
        {"kCouldMatches", kCouldMatches},
        {"kDoesNotMatch", kDoesNotMatch},
    };
    // Publishes the C++ match constants under the same names as module attributes, so Python code
    // can compare against them without repeating the numbers.
    for (auto [name, code] : kMatchCodes)
      if (!kit::AddObject(m, name, PyLong_FromSsize_t(code))) return false;
    return true;
  }
};

}  // namespace

using ThisModule = kit::Module<"duderuro.applyreason", SetUp>;

}  // namespace applyreason

PyMODINIT_FUNC PyInit_applyreason() { return applyreason::ThisModule::Init(); }
