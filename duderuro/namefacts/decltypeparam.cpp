// CUnpackedDeclTypeParam: one type parameter of a declared type-parameter
// list (name, star prefix, bound or constraints, default), each str or
// None; and the text of a list of them as a declaration writes it.
#include "duderuro/namefacts/terms.h"

namespace namefacts {

using kit::Ref;

namespace {

using Param = UnpackedDeclTypeParamObject;

// The fields are set through the class's own attributes (the message of a
// wrong type is the system's "Expected str, got ...").
template <kit::FixedString Name, auto Member>
using TextField = kit::Field<Name, Member, kit::kHidden>;

using ParamFields = kit::Fields<Param,  //
                                TextField<"name", &Param::name>, TextField<"prefix", &Param::prefix>,
                                TextField<"expr", &Param::expr>, TextField<"default", &Param::default_>>;
using ParamClass = kit::Class<Param, ParamFields>;

// None passes as well, so each field is str or None. Other types set the error.
bool IsText(PyObject* v) { return kit::ExpectType(v, &PyUnicode_Type); }

// The member is a template argument, so each field gets its own getter and the closure pointer
// goes unused.
template <auto Member>
PyObject* Get(PyObject* self, void*) {
  return Py_NewRef(reinterpret_cast<Param*>(self)->*Member);
}

// Deleting sets None.
template <auto Member>
int Set(PyObject* self, PyObject* v, void*) {
  // Python calls the setter with null for del.
  if (!v) v = Py_None;
  // Checked before the assignment, so a refused value leaves the old one in place.
  if (!IsText(v)) return -1;
  kit::Assign(reinterpret_cast<Param*>(self)->*Member, Py_NewRef(v));
  return 0;
}

// The Python name "default" maps to default_, because default is a C++ keyword.
PyGetSetDef kGetSets[] = {
    {"name", Get<&Param::name>, Set<&Param::name>, nullptr, nullptr},
    {"prefix", Get<&Param::prefix>, Set<&Param::prefix>, nullptr, nullptr},
    {"expr", Get<&Param::expr>, Set<&Param::expr>, nullptr, nullptr},
    {"default", Get<&Param::default_>, Set<&Param::default_>, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Tests all four values before it stores any, so a refused call changes nothing. A name of None is
// accepted here, though AppendDeclTypeParams refuses it later.
bool Fill(Param* self, PyObject* name, PyObject* prefix, PyObject* expr, PyObject* dflt) {
  for (PyObject* v : {name, prefix, expr, dflt}) {
    if (!IsText(v)) return false;
  }
  kit::Assign(self->name, Py_NewRef(name));
  kit::Assign(self->prefix, Py_NewRef(prefix));
  kit::Assign(self->expr, Py_NewRef(expr));
  kit::Assign(self->default_, Py_NewRef(dflt));
  return true;
}

// Only the name is required. An argument left out is stored as None, just as if None had been
// passed.
int Init(Param* self, PyObject* name, kit::Opt<PyObject*> prefix, kit::Opt<PyObject*> expr, kit::Opt<PyObject*> dflt) {
  return Fill(self, name, prefix.or_(Py_None), expr.or_(Py_None), dflt.or_(Py_None)) ? 0 : -1;
}

// CUnpackedDeclTypeParam('T', default='int'): the name, then the fields that
// are not None.
PyObject* Repr(PyObject* o) {
  auto* self = reinterpret_cast<Param*>(o);
  // The name is shown even when it is None. The closing parenthesis is added after the loop, once
  // the optional fields are in.
  Ref text = Ref::steal(PyUnicode_FromFormat("CUnpackedDeclTypeParam(%R", self->name));
  const std::pair<const char*, PyObject*> rest[] = {
      {"prefix", self->prefix}, {"expr", self->expr}, {"default", self->default_}};
  for (auto [label, value] : rest) {
    // A failed step of the previous round leaves text null and is caught here. The test after the
    // loop catches a failure in the last round.
    if (!text) return nullptr;
    if (value == Py_None) continue;
    Ref more = Ref::steal(PyUnicode_FromFormat(", %s=%R", label, value));
    text = more ? Ref::steal(PyUnicode_Concat(text.get(), more.get())) : Ref();
  }
  if (!text) return nullptr;
  Ref close = Ref::steal(PyUnicode_FromString(")"));
  return close ? PyUnicode_Concat(text.get(), close.get()) : nullptr;
}

PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&Repr)},
    {0, nullptr},
};

// The UTF-8 of a str field.
bool AppendText(std::string& out, PyObject* s) {
  // The view is copied into out at once, so it need not outlive the str it came from.
  std::string_view text;
  if (!Utf8Of(s, text)) return false;
  out.append(text);
  return true;
}

}  // namespace

// Makes a parameter from C++ under the same checks as __init__. None must be passed explicitly for
// an absent part.
PyObject* NewDeclTypeParam(PyObject* name, PyObject* prefix, PyObject* expr, PyObject* dflt) {
  return reinterpret_cast<PyObject*>(
      terms::NewRecord<ParamClass>([&](Param* self) { return Fill(self, name, prefix, expr, dflt); }));
}

// Name "T" with expr "int" and default "str", then prefix "*" with name "Ts", append "T: int=str,
// *Ts". The surrounding brackets are left to the caller. A failure partway leaves the text written
// so far in out, so the caller should discard it.
bool AppendDeclTypeParams(PyObject* params, std::string& out) {
  if (!kit::ExpectType(params, &PyList_Type, false)) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(params); ++i) {
    PyObject* item = PyList_GET_ITEM(params, i);
    // None gets its own error, naming the first attribute that would be read from it, ahead of the
    // general type check.
    if (item == Py_None) {
      kit::NoneHasNo("prefix");
      return false;
    }
    // Subclasses are accepted, since their instances begin with the same fields.
    if (!kit::ExpectType(item, ParamClass::type, false, kit::Match::Subclass)) return false;
    const Param* p = ParamClass::Of(item);
    // The name is the one part that must be a str here. The other three are skipped when None.
    if (!kit::ExpectType(p->name, &PyUnicode_Type, false)) return false;
    // The separator goes before each item but the first, so none trails and an empty list appends
    // nothing.
    if (i) out.append(", ");
    if (p->prefix != Py_None && !AppendText(out, p->prefix)) return false;
    if (!AppendText(out, p->name)) return false;
    // The comma operator writes ": " first and then takes AppendText's result as the condition, so
    // the mark appears only with an expression.
    if (p->expr != Py_None && !(out.append(": "), AppendText(out, p->expr))) return false;
    if (p->default_ != Py_None && !(out.push_back('='), AppendText(out, p->default_))) return false;
  }
  return true;
}

// Has to run before the first parameter is made or a list is written, since both use the class
// object. The getset table is what exposes the four fields to Python under these checks.
bool MakeDeclTypeParam(PyObject* m) {
  return ParamClass::Make(m, {.name = "duderuro.namefacts.CUnpackedDeclTypeParam",
                              .getsets = kGetSets,
                              .init = kit::Def<"__init__", Init, "name", "prefix", "expr", "default">::Init(),
                              .slots = kSlots});
}

}  // namespace namefacts
