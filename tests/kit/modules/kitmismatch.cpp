// Binds kitdemo with declarations that do not match it, one case per call of
// Try(case), so that each binding failure of the kit can be shown.
#include <cstring>
#include <optional>

#include "kitdemo.h"

namespace kitmismatch {
namespace {

// kitdemo.Add declared with another signature.
struct WrongAdd {
  double (*Add)(double, double);
};
using WrongAddTable = kit::Table<WrongAdd, kit::Entry<"Add", &WrongAdd::Add>>;

// kitdemo.gCount declared with another type.
struct WrongCount {
  long* gCount;
};
using WrongCountTable = kit::Table<WrongCount, kit::Entry<"gCount", &WrongCount::gCount>>;

// Entries kitdemo does not have.
struct Missing {
  int (*Subtract)(int, int);
  PyObject** gMissing;
};
using MissingFunctionTable = kit::Table<Missing, kit::Entry<"Subtract", &Missing::Subtract>>;
using MissingVariableTable = kit::Table<Missing, kit::Entry<"gMissing", &Missing::gMissing>>;

// Kept from the bind phase: the cases bind when Try is called.
std::optional<kit::Binder> gBinder;

template <class TableT>
bool BindDemo() {
  typename TableT::api_type api{};
  return gBinder->Table<TableT>("kitdemo", api);
}

bool ImportShape(Py_ssize_t size_delta) {
  kit::Ref type = kit::Ref::steal(reinterpret_cast<PyObject*>(
      gBinder->Class("kitdemo", "CShape", static_cast<Py_ssize_t>(sizeof(kitdemo::ShapeObject)) + size_delta)));
  return static_cast<bool>(type);
}

bool Run(const char* name) {
  struct Case {
    const char* name;
    bool (*run)();
  };
  static const Case cases[] = {
      {"function_signature", BindDemo<WrongAddTable>},
      {"variable_signature", BindDemo<WrongCountTable>},
      {"missing_function", BindDemo<MissingFunctionTable>},
      {"missing_variable", BindDemo<MissingVariableTable>},
      {"not_a_type", [] { return gBinder->Class("kitdemo", "NotAClass", 16) != nullptr; }},
      {"size_smaller", [] { return ImportShape(+8); }},  // the class is smaller than declared
      {"size_larger", [] { return ImportShape(-8); }},   // the class is larger: a warning only
      {"no_vtable",
       [] {
         kit::ImportedClass<PyObject, kitdemo::ShapeVTable> plain;
         bool ok = gBinder->Class(plain, "kitdemo", "CPlain");
         Py_XDECREF(plain.type);
         return ok;
       }},
  };
  for (const Case& c : cases) {
    if (std::strcmp(c.name, name) == 0) return c.run();
  }
  PyErr_Format(PyExc_ValueError, "no case %s", name);
  return false;
}

void Try(kit::Typed<&PyUnicode_Type, false> name) {
  if (const char* text = PyUnicode_AsUTF8(name)) Run(text);
}

PyMethodDef kFunctions[] = {
    kit::Def<"Try", Try, "case">::Function(),
    kit::kEnd,
};

struct SetUp {
  static bool Bind(kit::Binder& b) {
    gBinder = b;
    return true;
  }
  static bool Body(PyObject* m) { return PyModule_AddFunctions(m, kFunctions) == 0; }
};

}  // namespace

using ThisModule = kit::Module<"kitmismatch", SetUp>;

}  // namespace kitmismatch

PyMODINIT_FUNC PyInit_kitmismatch() { return kitmismatch::ThisModule::Init(); }
