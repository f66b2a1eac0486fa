// The tree walkers CDispatchWalker and CTypeHintWalker: their constructors
// and Walk, which appends nothing to the line yet. CNodeWalker lives in the
// walker_*.cpp files.
#include "duderuro/treeprobe/internal.h"

namespace treeprobe {
namespace {

// --- CDispatchWalker and CTypeHintWalker -------------------------------------------------------

using DispatchWalkerFields = kit::Fields<
    DispatchWalkerObject,
    kit::Field<"_fDispatchDict", &DispatchWalkerObject::_fDispatchDict, kit::kHidden | kit::kVisited>,
    kit::Field<"_fLogical", &DispatchWalkerObject::_fLogical, kit::kHidden | kit::kVisited>>;
using DispatchWalkerClass = kit::Class<DispatchWalkerObject, DispatchWalkerFields>;

// The argument is borrowed, so Py_NewRef makes the reference that the field keeps. Returning 0
// tells Python that construction succeeded.
int DispatchWalkerInit(DispatchWalkerObject* self, PyObject* dispatch_dict) {
  kit::Assign(self->_fDispatchDict, Py_NewRef(dispatch_dict));
  return 0;
}

PyObject* DispatchWalkerWalk(DispatchWalkerObject*, PyObject*, PyObject*, int) { return kit::NewNone(); }

// The Python-visible Walk. It calls through the object's table, so a derived type with its own
// table entry gets its own walk from this one method. The node must be a CNode, of a subclass or
// None, and an omitted first_in_def counts as false.
PyObject* DispatchWalkerWalkMethod(DispatchWalkerObject* self,
                                   kit::Typed<&gNodeType, true, kit::Match::Subclass> node, PyObject* logical,
                                   kit::Opt<bool> first_in_def) {
  return self->vtab->Walk(self, node, logical, first_in_def.or_(false) ? 1 : 0);
}

// CTypeHintWalker lists no methods of its own and inherits this Walk from its base class. kEnd
// closes the table and must stay last.
PyMethodDef kDispatchWalkerMethods[] = {
    kit::Def<"Walk", DispatchWalkerWalkMethod, "node", "logical", "first_in_def">::Method(),
    kit::kEnd,
};

const DispatchWalkerVTable kDispatchWalkerVTable = {.Walk = DispatchWalkerWalk};

using TypeHintWalkerFields = kit::Fields<
    TypeHintWalkerObject,
    kit::Field<"_fVersionTriple", &TypeHintWalkerObject::_fVersionTriple, kit::kHidden | kit::kVisited>,
    kit::Field<"_fGrammarFile", &TypeHintWalkerObject::_fGrammarFile, kit::kHidden | kit::kVisited>,
    kit::Field<"_fGeneralNodeWalker", &TypeHintWalkerObject::_fGeneralNodeWalker, kit::kHidden | kit::kVisited>>;
using TypeHintWalkerClass = kit::Class<TypeHintWalkerObject, TypeHintWalkerFields>;

// The general walker must be a CNodeWalker, of a subclass or None. Its type is named by the
// address of the global, so the type is read when a walker is constructed, not when this code is
// compiled.
int TypeHintWalkerInit(TypeHintWalkerObject* self, PyObject* version_triple, PyObject* grammar_file,
                       kit::Typed<&gNodeWalkerType, true, kit::Match::Subclass> general_node_walker) {
  kit::Assign(self->_fVersionTriple, Py_NewRef(version_triple));
  kit::Assign(self->_fGrammarFile, Py_NewRef(grammar_file));
  kit::Assign(self->_fGeneralNodeWalker, Py_NewRef(general_node_walker.get()));
  return 0;
}

// The inherited Python method Walk reaches its operation through this table.
const DispatchWalkerVTable kTypeHintWalkerVTable = {.Walk = DispatchWalkerWalk};

}  // namespace

// Has to run before MakeTypeHintWalkerClass, which uses the type stored here as its base. Returns
// false if the class could not be made.
bool MakeDispatchWalkerClass(PyObject* m) {
  // A slot holds a plain void pointer, hence the const_cast on the text; the zero entry ends the
  // array.
  static PyType_Slot slots[] = {{Py_tp_doc, const_cast<char*>("A tree walker driven by a table of visitors.")},
                                {0, nullptr}};
  if (!DispatchWalkerClass::Make(m, {.name = "duderuro.treeprobe.CDispatchWalker",
                                     .flags = Py_TPFLAGS_BASETYPE,
                                     .methods = kDispatchWalkerMethods,
                                     .init = kit::Def<"__init__", DispatchWalkerInit, "dispatch_dict">::Init(),
                                     .vtable = &kDispatchWalkerVTable,
                                     .slots = slots}))
    return false;
  // Set only after Make has succeeded, so a failure leaves the global as it was.
  gDispatchWalkerType = DispatchWalkerClass::type;
  return true;
}

// Needs gDispatchWalkerType to be set already, because that global is read here as the base class.
bool MakeTypeHintWalkerClass(PyObject* m) {
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("Walks a line's tree for type comments and type hints.")}, {0, nullptr}};
  // Py_TPFLAGS_BASETYPE lets Python code subclass this type too; a type does not inherit that flag
  // from its base, so it is given again.
  if (!TypeHintWalkerClass::Make(
          m, {.name = "duderuro.treeprobe.CTypeHintWalker",
              .flags = Py_TPFLAGS_BASETYPE,
              .init = kit::Def<"__init__", TypeHintWalkerInit, "version_triple", "grammar_file",
                               "general_node_walker">::Init(),
              .vtable = &kTypeHintWalkerVTable,
              .slots = slots,
              .base = AsObject(gDispatchWalkerType)}))
    return false;
  gTypeHintWalkerType = TypeHintWalkerClass::type;
  return true;
}

}  // namespace treeprobe
