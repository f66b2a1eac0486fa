// CLiteralSupport: the engine's support for literals, a CDestroyable.
#include "duderuro/constfold/literalops.h"

namespace constfold {

// Makes the Python class CLiteralSupport: an operation table that ties each Python name to a slot
// and a C++ function, and an object of four fields. MakeLiteralSupport fills the table and creates
// the class on top of CDestroyable; Init then sets up one object from an engine. Both rely on
// classes bound beforehand: the base when the class is made, the engine, memo, renderer and logger
// classes when an object is constructed.
PyTypeObject* gLiteralSupportType = nullptr;

namespace {

using Self = LiteralSupportObject;
using VT = LiteralSupportVTable;
// Starts out zeroed and is usable once MakeLiteralSupport has copied the base's slots and filled
// in its own.
LiteralSupportVTable gVTable{};

using namespace literals;

using Ops = kit::Operations<
    kit::ByClass<&gLiteralSupportType>,
    kit::Op<"TextForNodeWithoutNested", &VT::TextForNodeWithoutNested, TextForNodeWithoutNested, "node",
            "dotted_name_only">,
    kit::Op<"_AddResolvedsForLiteral", &VT::AddResolvedsForLiteral, AddResolvedsForLiteral, "resolved", "cls_name",
            "literal", "scope", "ctx">,
    kit::Op<"_GetLiteralTupleSubscripts", &VT::GetLiteralTupleSubscripts, GetLiteralTupleSubscripts, "literal", "scope",
            "ctx">,
    kit::Op<"_SpecializedTupleSingle", &VT::SpecializedTupleSingle, SpecializedTupleSingle, "literal", "scope", "ctx">,
    kit::Op<"_HintForToks", &VT::HintForToks, HintForToks, "tok_list", "tok_type_list", "start_i", "end_i", "scope",
            "ctx">,
    kit::Op<"_InferredHintForDict", &VT::InferredHintForDict, InferredHintForDict, "literal", "scope", "ctx">,
    kit::Op<"_HintSetToSingleHint", &VT::HintSetToSingleHint, HintSetToSingleHint, "hint_set">,
    kit::Op<"_AddResolvedsForLiteralSingle", &VT::AddResolvedsForLiteralSingle, AddResolvedsForLiteralSingle,
            "resolved", "single", "ctx">,
    kit::Op<"_GetInstanceSingleForTypedLiteralSingle", &VT::GetInstanceSingleForTypedLiteralSingle,
            GetInstanceSingleForTypedLiteralSingle, "typed_literal", "ctx">,
    kit::Op<"_ReplaceTypedLiteralSingles", &VT::ReplaceTypedLiteralSingles, ReplaceTypedLiteralSingles, "resolved",
            "ctx">,
    kit::Op<"_ClassNameForLiteral", &VT::ClassNameForLiteral, ClassNameForLiteral, "literal", "initial_tok_type=-1">>;
// Breaks the build when an operation is added to or dropped from the list above without this count
// being changed too.
static_assert(Ops::size() == 11);

constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using FieldsT =
    kit::Fields<Self, kit::Field<"_fEngine", &Self::fEngine, kRead>, kit::Field<"_fLocCache", &Self::fLocCache, kRead>,
                kit::Field<"_fToTextNoIncludes", &Self::fToTextNoIncludes, kRead>,
                kit::Field<"_LogF", &Self::LogF, kRead>>;
using Cls = kit::Class<Self, FieldsT>;

// The renderer's keywords: nothing nested is rendered.
PyObject* NoIncludes() {
  // Built on the first call and then shared by every object's construction, so the dict must stay
  // unchanged.
  static PyObject* const kwargs = Py_BuildValue("{sOsOsO}", "include_arg_text", Py_False, "include_bracket_text",
                                                Py_False, "include_string_contents", Py_False);
  return kwargs;
}
// Gives the address of the name, not the name: PyObject_VectorcallDict takes an array of
// arguments, and this serves as an array of one.
PyObject* const* LiteralsName() {
  static PyObject* const name = PyUnicode_InternFromString("Literals");
  return &name;
}
PyObject* UseFormat() {
  static PyObject* const kwargs = Py_BuildValue("{sO}", "use_format", Py_True);
  return kwargs;
}

// CLiteralSupport(engine): the engine, its location memo read by name, a
// renderer leaving out nested text, and the "Literals" logger.
int Init(Self* self, PyObject* engine) {
  if (!kit::ArgType(engine, gDeducer.deducer.type, "engine", true, kit::Match::Subclass)) return -1;
  // The base's tp_init takes a tuple of positional arguments; an empty one, made once, stands for
  // none.
  static PyObject* const no_signals = PyTuple_New(0);
  if (!no_signals) return -1;
  if (gDestroyable.destroyable.type->tp_init(reinterpret_cast<PyObject*>(self), no_signals, nullptr) < 0) return -1;
  // `engine` is borrowed from the caller, so the field takes a reference of its own.
  kit::Assign(self->fEngine, Py_NewRef(engine));
  // The engine must already have its _fLocCache when it is passed in: a missing attribute or a
  // value of another type fails the construction.
  kit::Ref loc_cache = kit::Ref::steal(PyObject_GetAttr(engine, kit::Interned<"_fLocCache">()));
  if (!loc_cache || !kit::ExpectType(loc_cache.get(), gSiteMemo.siteMemo.type, true, kit::Match::Subclass)) return -1;
  kit::Assign(self->fLocCache, loc_cache.release());
  // Makes the constants before the calls below use them, so a failed allocation ends here and a
  // null name never reaches the logger.
  if (!NoIncludes() || !*LiteralsName() || !UseFormat()) return -1;
  kit::Ref to_text = kit::Ref::steal(
      PyObject_VectorcallDict(reinterpret_cast<PyObject*>(gTree.toText.type), nullptr, 0, NoIncludes()));
  if (!to_text) return -1;
  kit::Assign(self->fToTextNoIncludes, to_text.release());
  kit::Ref log = kit::Ref::steal(
      PyObject_VectorcallDict(reinterpret_cast<PyObject*>(gQuickpath.logger.type), LiteralsName(), 1, UseFormat()));
  if (!log) return -1;
  kit::Assign(self->LogF, log.release());
  return 0;
}

}  // namespace

bool MakeLiteralSupport(PyObject* m) {
  // The base's slots go in first, since Fill then writes this class's own operations; the other
  // way round, the copy could overwrite them.
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  Ops::Fill(gVTable);
  if (!Cls::Make(m, {.name = "duderuro.constfold.CLiteralSupport",
                     .flags = Py_TPFLAGS_BASETYPE,
                     .methods = Ops::Methods(),
                     .init = kit::Def<"__init__", Init, "engine">::Init(),
                     .vtable = &gVTable,
                     .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  // Set only after Make has succeeded; the operations' ByClass entry reads the class through this
  // pointer.
  gLiteralSupportType = Cls::type;
  return true;
}

}  // namespace constfold
