// _CBuiltinTypeNames and its one instance builtintypenames: the class and
// instance scope names of the builtin types, made with the scope-name
// functions so that they have the form of every other scope name.
#include "duderuro/namefacts/internal.h"

namespace namefacts {

using kit::Ref;

namespace {

using Names = BuiltinTypeNamesObject;

template <kit::FixedString Name, auto Member>
using NameField = kit::Field<Name, Member, kit::kReadOnly>;

using NamesFields =
    kit::Fields<Names,  //
                NameField<"kNoneClass", &Names::kNoneClass>, NameField<"kNoneInstance", &Names::kNoneInstance>,
                NameField<"kStrClass", &Names::kStrClass>, NameField<"kStrInstance", &Names::kStrInstance>,
                NameField<"kBytesClass", &Names::kBytesClass>, NameField<"kBytesInstance", &Names::kBytesInstance>,
                NameField<"kUnicodeClass", &Names::kUnicodeClass>,
                NameField<"kUnicodeInstance", &Names::kUnicodeInstance>, NameField<"kTupleClass", &Names::kTupleClass>,
                NameField<"kTupleInstance", &Names::kTupleInstance>, NameField<"kListClass", &Names::kListClass>,
                NameField<"kListInstance", &Names::kListInstance>, NameField<"kDictClass", &Names::kDictClass>,
                NameField<"kDictInstance", &Names::kDictInstance>, NameField<"kSetClass", &Names::kSetClass>,
                NameField<"kSetInstance", &Names::kSetInstance>, NameField<"kIntClass", &Names::kIntClass>,
                NameField<"kIntInstance", &Names::kIntInstance>, NameField<"kFloatClass", &Names::kFloatClass>,
                NameField<"kFloatInstance", &Names::kFloatInstance>, NameField<"kBoolClass", &Names::kBoolClass>,
                NameField<"kBoolInstance", &Names::kBoolInstance>, NameField<"kTemplateClass", &Names::kTemplateClass>,
                NameField<"kTemplateInstance", &Names::kTemplateInstance>>;

using NamesClass = kit::Class<Names, NamesFields>;

// The eleven types named by their class scope name, in field order.
constexpr const char* kTypes[] = {"None", "str", "bytes", "unicode", "tuple", "list",
                                  "dict", "set", "int",   "float",   "bool"};

// Sets one class field and its instance field (the next one) from a class
// name; fields not reached stay None when this fails.
bool SetPair(PyObject** fields, PyObject* class_name) {
  kit::Assign(fields[0], class_name);
  if (!class_name) {
    fields[0] = Py_NewRef(Py_None);
    return false;
  }
  kit::Assign(fields[1], GetInstanceNameForClass(class_name));
  if (!fields[1]) {
    fields[1] = Py_NewRef(Py_None);
    return false;
  }
  return true;
}

int Init(Names* self) {
  PyObject** fields = &self->kNoneClass;
  for (const char* type : kTypes) {
    Ref name = Ref::steal(PyUnicode_InternFromString(type));
    if (!name || !SetPair(fields, EnsureScopeNameIndicies(name.get()))) return -1;
    fields += 2;
  }
  Ref leaf = Ref::steal(PyUnicode_InternFromString("Template"));
  Ref indexed = leaf ? Ref::steal(EnsureScopeNameIndicies(leaf.get())) : Ref();
  if (!indexed) return -1;
  return SetPair(fields, PyUnicode_FromFormat("from.string.templatelib.import.%U", indexed.get())) ? 0 : -1;
}

}  // namespace

bool MakeBuiltinTypeNames(PyObject* m) {
  if (!NamesClass::Make(m,
                        {.name = "duderuro.namefacts._CBuiltinTypeNames", .init = kit::Def<"__init__", Init>::Init()}))
    return false;
  gBuiltinTypeNamesType = NamesClass::type;
  return true;
}

}  // namespace namefacts
