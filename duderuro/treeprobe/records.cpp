// The plain records of the parse-tree model: CAsName (one imported name) and
// CArgInfo (one parameter or argument, with typed setters).
#include "duderuro/treeprobe/internal.h"

namespace treeprobe {
namespace {

// --- CAsName ---------------------------------------------------------------------------------

using AsNameFields = kit::Fields<AsNameObject, kit::Field<"module_name", &AsNameObject::module_name, kit::kHidden>,
                                 kit::Field<"as_name", &AsNameObject::as_name, kit::kHidden>>;
using AsNameClass = kit::Class<AsNameObject, AsNameFields>;

// Takes no arguments and cannot fail; running it again on a used record sets both fields back to
// None.
int AsNameInit(AsNameObject* self) {
  kit::Assign(self->module_name, kit::NewNone());
  kit::Assign(self->as_name, kit::NewNone());
  return 0;
}

// --- CArgInfo --------------------------------------------------------------------------------

using ArgInfoFields = kit::Fields<ArgInfoObject,  //
                                  kit::Field<"name", &ArgInfoObject::name, kit::kHidden | kit::kVisited>,
                                  kit::Field<"value", &ArgInfoObject::value, kit::kHidden | kit::kVisited>,
                                  kit::Field<"prefix", &ArgInfoObject::prefix, kit::kHidden>,
                                  kit::Field<"type_expr", &ArgInfoObject::type_expr, kit::kHidden | kit::kVisited>>;
using ArgInfoClass = kit::Class<ArgInfoObject, ArgInfoFields>;

// Serves both as __init__ and as a direct call from NewArgInfoRecord, so both ways of making a
// record start with the same four None values.
int ArgInfoInit(ArgInfoObject* self) {
  kit::Assign(self->name, kit::NewNone());
  kit::Assign(self->value, kit::NewNone());
  kit::Assign(self->prefix, kit::NewNone());
  kit::Assign(self->type_expr, kit::NewNone());
  return 0;
}

// The attributes: read the field; assign with the field's check (a failed
// assignment keeps the old value); delete stores None.
template <PyObject* ArgInfoObject::*Field>
PyObject* GetField(PyObject* self, void*) {
  // A getter must hand out a reference of its own, since the record keeps the one in the field.
  return Py_NewRef(reinterpret_cast<ArgInfoObject*>(self)->*Field);
}

// The field is a template argument, so each of name, value and type_expr gets its own setter with
// the plain signature that PyGetSetDef wants.
template <PyObject* ArgInfoObject::*Field>
int SetNodeField(PyObject* self, PyObject* v, void*) {
  // Python passes a null value for del. It has to become None before the check and before
  // Py_NewRef, which cannot take null.
  if (!v) v = Py_None;
  if (!kit::ConvertType(v, gNodeType)) return -1;
  // Reached only after the check has passed, which is why a refused value leaves the field as it
  // was. The value comes in borrowed, so the field takes a new reference.
  kit::Assign(reinterpret_cast<ArgInfoObject*>(self)->*Field, Py_NewRef(v));
  return 0;
}

// The same steps as SetNodeField, but the prefix is text and is checked against str instead of the
// node class.
int SetPrefix(PyObject* self, PyObject* v, void*) {
  if (!v) v = Py_None;
  if (!kit::ExpectType(v, &PyUnicode_Type)) return -1;
  kit::Assign(reinterpret_cast<ArgInfoObject*>(self)->prefix, Py_NewRef(v));
  return 0;
}

// Three attributes share the node setter and prefix has its own. The all-null entry ends the table
// and must stay last.
PyGetSetDef kArgInfoGetSets[] = {
    {"name", &GetField<&ArgInfoObject::name>, &SetNodeField<&ArgInfoObject::name>, nullptr, nullptr},
    {"value", &GetField<&ArgInfoObject::value>, &SetNodeField<&ArgInfoObject::value>, nullptr, nullptr},
    {"prefix", &GetField<&ArgInfoObject::prefix>, &SetPrefix, nullptr, nullptr},
    {"type_expr", &GetField<&ArgInfoObject::type_expr>, &SetNodeField<&ArgInfoObject::type_expr>, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// The global type pointer is set only once Make has succeeded, so a failure leaves gAsNameType
// untouched.
bool MakeAsNameClass(PyObject* m) {
  static PyType_Slot slots[] = {{Py_tp_doc, const_cast<char*>("One imported name: module_name and as_name.")},
                                {0, nullptr}};
  if (!AsNameClass::Make(m, {.name = "duderuro.treeprobe.CAsName",
                             .flags = Py_TPFLAGS_BASETYPE,
                             .init = kit::Def<"__init__", AsNameInit>::Init(),
                             .slots = slots}))
    return false;
  gAsNameType = AsNameClass::type;
  return true;
}

// Makes a record from C++ without a call through Python: tp_new allocates it and ArgInfoInit fills
// it. MakeArgInfoClass must have run, since gArgInfoType is dereferenced here. The caller owns the
// result.
PyObject* NewArgInfoRecord() {
  // tp_new expects a real tuple for its arguments, so one empty tuple is made on first use and
  // shared by later calls.
  static PyObject* const no_args = PyTuple_New(0);
  if (!no_args) return nullptr;
  Ref rec = Ref::steal(gArgInfoType->tp_new(gArgInfoType, no_args, nullptr));
  // On a failed init the Ref drops the half-made record on the way out.
  if (!rec || ArgInfoInit(reinterpret_cast<ArgInfoObject*>(rec.get())) < 0) return nullptr;
  return rec.release();
}

// Besides the fields this class passes a getset table, which is how Python code reaches the
// checked setters above.
bool MakeArgInfoClass(PyObject* m) {
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("One parameter or argument: name, value, prefix and type_expr.")}, {0, nullptr}};
  if (!ArgInfoClass::Make(m, {.name = "duderuro.treeprobe.CArgInfo",
                              .flags = Py_TPFLAGS_BASETYPE,
                              .getsets = kArgInfoGetSets,
                              .init = kit::Def<"__init__", ArgInfoInit>::Init(),
                              .slots = slots}))
    return false;
  gArgInfoType = ArgInfoClass::type;
  return true;
}

}  // namespace treeprobe
