// Definition info: CDefInfo, the writer BuildDefInfoStr (through a pooled
// buffer), the reader UnpackDefInfoStr with its parameter, type-parameter and
// return-hint parsing, and the helpers _TextArgInfoListForSignature,
// _TypeHintStrFromDefBytes and SplitDefSignature.
#include <string>

#include "duderuro/namefacts/terms.h"
#include "quickpath/token_types.hpp"

namespace namefacts {

using kit::Ref;
using terms::Pos;
using terms::Range;

namespace {

using Info = DefInfoObject;

using InfoFields =
    kit::Fields<Info,  //
                terms::RecordField<"prefix", &Info::prefix>, terms::RecordField<"scope_name", &Info::scope_name>,
                terms::RecordField<"signature", &Info::signature>, terms::RecordField<"decorators", &Info::decorators>,
                terms::RecordField<"arg_info_list", &Info::arg_info_list>,
                terms::RecordField<"return_hint", &Info::return_hint>,
                terms::RecordField<"decl_type_params", &Info::decl_type_params>>;
using InfoClass = kit::Class<Info, InfoFields>;

// Two-character markers that open an info text. The reader accepts a text that begins with one of
// them; the writer, when its checks are on, also requires the prefix argument to be exactly two
// bytes long.
constexpr std::string_view kDefPrefixes[] = {":d", ":m", ":U"};

// Tests only the beginning of b, so a whole info text passes as well as a bare prefix. A caller
// that needs the bare prefix has to test the length itself, as BuildDefInfoStr does.
bool IsDefPrefix(std::string_view b) {
  for (std::string_view p : kDefPrefixes) {
    if (core::StartsWith(b, p)) return true;
  }
  return false;
}

// Stores the record's fields: scope_name str or None, decl_type_params list
// or None, the argument list as a tuple (or None).
bool Fill(Info* self, PyObject* prefix, PyObject* scope_name, PyObject* signature, PyObject* decorators,
          PyObject* arg_info_list, PyObject* return_hint, PyObject* decl_type_params) {
  // Both type checks, and the tuple conversion below, come before the first assignment, so a
  // failing call leaves the fields of the record as they were.
  if (!kit::ExpectType(scope_name, &PyUnicode_Type) || !kit::ExpectType(decl_type_params, &PyList_Type)) return false;
  Ref args;
  // An exact tuple or None is shared as it is. Another sequence, such as the list ArgInfoList
  // builds for "()", is copied into a new tuple, so later changes to that list do not reach the
  // record.
  if (arg_info_list == Py_None || PyTuple_CheckExact(arg_info_list)) {
    args = Ref::borrow(arg_info_list);
  } else {
    args = Ref::steal(PySequence_Tuple(arg_info_list));
    if (!args) return false;
  }
  // Each field takes over one reference: borrowed arguments get a new one through Py_NewRef, while
  // args already owns its reference and gives it up with release.
  kit::Assign(self->prefix, Py_NewRef(prefix));
  kit::Assign(self->scope_name, Py_NewRef(scope_name));
  kit::Assign(self->signature, Py_NewRef(signature));
  kit::Assign(self->decorators, Py_NewRef(decorators));
  kit::Assign(self->arg_info_list, args.release());
  kit::Assign(self->return_hint, Py_NewRef(return_hint));
  kit::Assign(self->decl_type_params, Py_NewRef(decl_type_params));
  return true;
}

Info* NewInfo(PyObject* prefix, PyObject* scope_name, PyObject* signature, PyObject* decorators,
              PyObject* arg_info_list, PyObject* return_hint, PyObject* decl_type_params) {
  return terms::NewRecord<InfoClass>([&](Info* self) {
    return Fill(self, prefix, scope_name, signature, decorators, arg_info_list, return_hint, decl_type_params);
  });
}

// Omitted trailing arguments become None, which for arg_info_list means that the arguments have
// not been parsed.
int Init(Info* self, PyObject* prefix, PyObject* scope_name, PyObject* signature, PyObject* decorators,
         kit::Opt<PyObject*> arg_info_list, kit::Opt<PyObject*> return_hint, kit::Opt<PyObject*> decl_type_params) {
  return Fill(self, prefix, scope_name, signature, decorators, arg_info_list.or_(Py_None), return_hint.or_(Py_None),
              decl_type_params.or_(Py_None))
             ? 0
             : -1;
}

// Tests for None by identity, not for emptiness: a parsed "()" is stored as an empty tuple and
// still counts as parsed.
kit::Truth AreArgsParsed(Info* self) { return {self->arg_info_list != Py_None ? 1 : 0}; }

// _replace(**fields): keywords only; the declared type parameters are not
// carried over.
PyObject* Replace(PyObject* o, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<6> params{
      "_replace", {"prefix", "scope_name", "signature", "decorators", "arg_info_list", "return_hint"}, 0};
  // Positional arguments are refused here, so ParseArgs can be told that there are none and args
  // holds just the keyword values, in the order of kwnames.
  if (nargs != 0) {
    kit::RaiseArgCount("_replace", 0, 0, nargs);
    return nullptr;
  }
  std::array<PyObject*, 6> given{};
  if (!kit::ParseArgs(params, args, 0, kwnames, given)) return nullptr;
  const Info* self = InfoClass::Of(o);
  // The order has to match the names in params, since the two arrays are paired by index. The
  // pointers are borrowed from self, and Fill takes its own references when the new record is
  // built.
  PyObject* current[] = {self->prefix,     self->scope_name,    self->signature,
                         self->decorators, self->arg_info_list, self->return_hint};
  // A null entry means the keyword was not passed. An explicit None is not null, so it replaces
  // the current value.
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (!given[i]) given[i] = current[i];
  }
  return reinterpret_cast<PyObject*>(NewInfo(given[0], given[1], given[2], given[3], given[4], given[5], Py_None));
}

PyObject* Repr(PyObject* o) {
  const Info* s = InfoClass::Of(o);
  return PyUnicode_FromFormat(
      "CDefInfo(prefix=%R, scope_name=%R, signature=%R, decorators=%R, arg_info_list=%R, return_hint=%R, "
      "decl_type_params=%R)",
      s->prefix, s->scope_name, s->signature, s->decorators, s->arg_info_list, s->return_hint, s->decl_type_params);
}

PyMethodDef kMethods[] = {
    kit::Def<"AreArgsParsed", AreArgsParsed>::Method(),
    {"_replace", kit::CFunc(Replace), METH_FASTCALL | METH_KEYWORDS,
     "_replace($self, *, prefix=..., scope_name=..., signature=..., decorators=..., arg_info_list=..., "
     "return_hint=...)\n--\n\nA new record with the given fields replaced; declared type parameters are dropped."},
    kit::kEnd,
};

PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&Repr)},
    {0, nullptr},
};

// --- The readers ------------------------------------------------------------------------------

// The parameter records of the parameter text [begin, end) of `text` (which
// starts with "("): none for "()" or an unclosed text, else what
// ParseDefArgs makes of the text up to its closing ")" (None when it is no
// valid parameter list).
PyObject* ArgInfoList(std::string_view text, Pos begin, Pos end, bool from_pyi_file, bool all_pos_only_args) {
  // The search starts after the opening parenthesis. A result of -2 is an error with an exception
  // set, while another negative result means that there is no ")". For "()" at begin 0, e is 1,
  // which equals begin + 1 and gives the empty list.
  const Pos e = terms::Find(text, ")", begin + 1, end);
  if (e == -2) return nullptr;
  if (e < 0 || e == begin + 1) return PyList_New(0);
  Ref params = Ref::steal(terms::Str(text, begin, e + 1));
  if (!params) return nullptr;
  // The range handed to ParseDefArgs covers the whole cut text and is counted in characters of
  // params, not in bytes of text, so it starts at 0 whatever begin was. The leading 4 is the
  // number of option values that follow.
  const srctools::DefArgsOptions opt{4, {0, PyUnicode_GET_LENGTH(params.get()), from_pyi_file, all_pos_only_args}};
  return gSrctools.ParseDefArgs(params.get(), &opt);
}

bool IsHintSpace(char c) { return c == ' ' || c == '\t'; }

// The value of the literal text when the whole text is one (str, or bytes
// for a bytes literal); null without an error when it is not.
PyObject* LiteralValue(PyObject* text) {
  // A failed evaluation is the normal way to learn that the text is no single literal, so ordinary
  // exceptions are cleared. MemoryError, and exceptions outside Exception such as
  // KeyboardInterrupt, stay set. After a null result the caller must therefore ask PyErr_Occurred
  // to tell the two cases apart.
  Ref ast = Ref::steal(PyObject_GetAttrString(gModule, "ast"));
  Ref value = ast ? Ref::steal(PyObject_CallMethodOneArg(ast.get(), kit::Interned<"literal_eval">(), text)) : Ref();
  if (!value && PyErr_ExceptionMatches(PyExc_Exception) && !PyErr_ExceptionMatches(PyExc_MemoryError)) PyErr_Clear();
  return value.release();
}

// The hint text of bytes [start, end) of `b`: a string literal gives its
// value, other text itself; stripped, None when empty or not a str.
PyObject* HintText(std::string_view b, Pos start, Pos end) {
  while (start < core::Size(b) && IsHintSpace(b[start])) ++start;
  // The undecorated text is the fallback result; it is replaced only if the literal below can be
  // evaluated.
  Ref hint = Ref::steal(terms::Str(b, start, end));
  if (!hint) return nullptr;
  // The token type at start decides whether evaluation is tried at all. A hint written as "Foo" in
  // quotes gives Foo. In "A" | B the first token is a string too, but the whole is no literal, so
  // the text is kept unchanged. The bound on start keeps the token lookup inside the bytes.
  if (start < core::Size(b) &&
      gQuickpath.api.GetTokenTypeFromUtf8Ptr(b.data(), start, core::Size(b), 0) == quickpath::kString) {
    Ref value = Ref::steal(LiteralValue(hint.get()));
    if (value) {
      hint = std::move(value);
    } else if (PyErr_Occurred()) {
      return nullptr;
    }
  } else if (PyErr_Occurred()) {
    // The token lookup returns a plain type value, so an exception raised by it can only be
    // noticed by asking here.
    return nullptr;
  }
  // A bytes literal evaluates to bytes, which cannot serve as hint text and becomes None.
  if (!PyUnicode_Check(hint.get())) return kit::NewNone();
  Ref stripped = Ref::steal(PyObject_CallMethodNoArgs(hint.get(), kit::Interned<"strip">()));
  if (!stripped) return nullptr;
  return PyUnicode_GET_LENGTH(stripped.get()) ? stripped.release() : kit::NewNone();
}

// Whether the leaf of the scope name, without its suffixes, is __init__ or
// __new__.
bool IsConstructorLeaf(std::string_view scope_name, bool& result) {
  // The return value reports success and the answer goes into result, so a failure to split the
  // name is not mistaken for an ordinary "no".
  StateSearch search;
  std::string_view leaf;
  core::Suffixes split;
  if (!core::Leaf(search, scope_name, leaf) || !core::SplitSuffixes(search, leaf, split)) return false;
  const std::string name = split.Name();
  result = name == "__init__" || name == "__new__";
  return true;
}

// The None defaults are what the record receives when parsing was not requested. ParseSignature
// replaces args on every successful run, and the other two only when the text has such a part.
struct Parsed {
  Ref args = Ref::borrow(Py_None);
  Ref hint = Ref::borrow(Py_None);
  Ref decl_type_params = Ref::borrow(Py_None);
};

// Parameters, declared type parameters and return hint of the signature
// [sig.begin, sig.end) of the info `b`.
bool ParseSignature(std::string_view b, Range sig, std::string_view scope_name, bool from_pyi, bool is_builtins,
                    Parsed& out) {
  StateSearch search;
  layout::DeclBlock block;
  // The declared type parameters sit inside the parentheses, ahead of the ordinary parameters, as
  // BuildDefInfoStr writes them. They have to be located first so that the argument parser does
  // not see them as a parameter.
  if (!layout::FindDeclBlock(search, b, sig, block)) return false;
  if (block.block) {
    Ref text = Ref::steal(terms::Str(b, *block.block));
    out.decl_type_params = text ? Ref::steal(UnpackDeclTypeParams(text.get())) : Ref();
    if (!out.decl_type_params) return false;
  }
  // Stays false unless is_builtins is set and the scope name ends in a constructor; only then are
  // the parameters read as positional only.
  bool all_pos_only = false;
  if (is_builtins && !IsConstructorLeaf(scope_name, all_pos_only)) return false;
  if (block.rest) {
    // Cutting off the type parameter block also removes the opening parenthesis, which ArgInfoList
    // expects at the start, so it is put back. For "([T],a, b)" with rest at "a", the text parsed
    // is "(a, b)".
    std::string args = "(";
    args.append(layout::Cut(b, {*block.rest, sig.end}));
    out.args = Ref::steal(ArgInfoList(args, 0, core::Size(args), from_pyi, all_pos_only));
  } else {
    out.args = Ref::steal(ArgInfoList(b, sig.begin, sig.end, from_pyi, all_pos_only));
  }
  if (!out.args) return false;
  // The search is limited to the signature, so an arrow elsewhere in the info text is not taken
  // for the return hint. Without an arrow the hint stays None.
  const Pos arrow = terms::Find(b, "->", sig.begin, sig.end);
  if (arrow == -2) return false;
  if (arrow >= 0) {
    // The hint of the signature alone: its bytes end where the signature does.
    const std::string_view signature = layout::Cut(b, sig);
    // HintText looks at tokens up to the end of the bytes it is given, so it gets a copy that ends
    // with the signature and cannot read on into decorators. The arrow position counts from the
    // start of b and is shifted: for "(a)->int" at sig.begin 10 the arrow is at 13, and 13 + 2 -
    // 10 = 5 is where "int" starts in the copy.
    const std::string text(signature);
    out.hint = Ref::steal(HintText(text, arrow + 2 - sig.begin, core::Size(text)));
    if (!out.hint) return false;
  }
  return true;
}

// --- The writer --------------------------------------------------------------------------------

bool IsStrSurrounded(PyObject* s, char open, char close) {
  // The length test comes first because both character reads need a non-empty text, and it
  // requires two separate characters for the brackets.
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  return n >= 2 && PyUnicode_READ_CHAR(s, 0) == static_cast<Py_UCS4>(open) &&
         PyUnicode_READ_CHAR(s, n - 1) == static_cast<Py_UCS4>(close);
}

bool Checked(bool ok) { return kit::Check(ok); }

PyObject* BuildDefInfoStr(PyObject* prefix, PyObject* scope_name, PyObject* decl_type_params, PyObject* decl_args,
                          PyObject* return_hint, PyObject* decorator_names) {
  // These type checks run whether or not Checks() is on, because the code below uses the unchecked
  // bytes and str macros. Only decl_type_params and return_hint may be None.
  if (!kit::ExpectType(prefix, &PyBytes_Type, false) || !kit::ExpectType(scope_name, &PyUnicode_Type, false) ||
      !kit::ExpectType(decl_type_params, &PyUnicode_Type) || !kit::ExpectType(decl_args, &PyUnicode_Type, false) ||
      !kit::ExpectType(return_hint, &PyUnicode_Type))
    return nullptr;
  // Form checks that are made only when Checks() is on: a bare known prefix, brackets around the
  // type parameters, parentheses around the arguments, and a scope name whose leaf carries an
  // index.
  if (Checks()) {
    const std::string_view p(PyBytes_AS_STRING(prefix), static_cast<std::size_t>(PyBytes_GET_SIZE(prefix)));
    std::string_view name;
    if (!Utf8Of(scope_name, name)) return nullptr;
    StateSearch search;
    bool indexed = false;
    if (!Checked(p.size() == 2 && IsDefPrefix(p)) ||
        !Checked(decl_type_params == Py_None || IsStrSurrounded(decl_type_params, '[', ']')) ||
        !Checked(IsStrSurrounded(decl_args, '(', ')')) || !StatusOk(core::LeafHasIndex(search, name, indexed)) ||
        !Checked(indexed))
      return nullptr;
  }
  // The parts are appended in the order the reader expects. Prefix ":m", scope name "f|0|",
  // arguments "(x)", hint "int" and one decorator "d" give ":mf|0|(x)->int @d".
  terms::PooledBuffer out;
  if (!out || !out.Bytes(prefix) || !out.Str(scope_name)) return nullptr;
  if (decl_type_params == Py_None) {
    if (!out.Str(decl_args)) return nullptr;
  } else {
    // The type parameters go inside the parentheses, so the opening one is written first and
    // dropped from decl_args. "[T]" with "(x)" becomes "([T],x)", and with "()" it becomes
    // "([T],)"; the comma is written in both cases.
    Ref rest = Ref::steal(PyUnicode_Substring(decl_args, 1, PY_SSIZE_T_MAX));
    if (!rest || !out.Text("(") || !out.Str(decl_type_params) || !out.Text(",") || !out.Str(rest.get())) return nullptr;
  }
  if (return_hint != Py_None && (!out.Text("->") || !out.Str(return_hint))) return nullptr;
  // The names must come in an object with a length, so None or a generator fails here with an
  // exception. A count of zero skips the iteration.
  const Py_ssize_t count = PyObject_Length(decorator_names);
  if (count < 0) return nullptr;
  if (count > 0) {
    Ref it = Ref::steal(PyObject_GetIter(decorator_names));
    if (!it) return nullptr;
    // PyIter_Next returns null both at the end and on an error, which is why the exception state
    // is examined after the loop.
    while (Ref name = Ref::steal(PyIter_Next(it.get()))) {
      if (!kit::ExpectType(name.get(), &PyUnicode_Type, false) || !out.Text(" @") || !out.Str(name.get()))
        return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
  }
  return out.Finish();
}

// --- Python faces ------------------------------------------------------------------------------

PyObject* PyUnpackDefInfoStr(kit::Typed<&PyBytes_Type> info, kit::Opt<bool> parse_args,
                             kit::Opt<bool> from_typeshed_pyi, kit::Opt<bool> is_builtins) {
  // The leading 3 says that all three option values are present; flags the Python caller omitted
  // are passed as false.
  const DefInfoOptions opt{3, {parse_args.or_(false), from_typeshed_pyi.or_(false), is_builtins.or_(false)}};
  return reinterpret_cast<PyObject*>(UnpackDefInfoStr(info, &opt));
}

PyObject* TextArgInfoListForSignature(kit::Typed<&PyBytes_Type, false> signature, bool from_pyi_file,
                                      kit::Opt<bool> all_pos_only_args) {
  std::string_view b;
  if (!terms::BytesOf(signature, b)) return nullptr;
  return ArgInfoList(b, 0, core::Size(b), from_pyi_file, all_pos_only_args.or_(false));
}

PyObject* TypeHintStrFromDefBytes(kit::Typed<&PyBytes_Type, false> b, Py_ssize_t start_pos, Py_ssize_t end_pos) {
  std::string_view bytes;
  if (!terms::BytesOf(b, bytes)) return nullptr;
  // Positions are byte offsets, not character offsets, and are clamped to the byte length before
  // HintText indexes with them.
  const Pos n = core::Size(bytes);
  return HintText(bytes, terms::Clamp(start_pos, n), terms::Clamp(end_pos, n));
}

// (parameters text with its parentheses, the rest stripped or None), or
// (None, None) for text that does not start with a closed "(".
PyObject* SplitDefSignature(PyObject* signature) {
  Ref s = Ref::steal(textkit::gApi.AsStr(signature, nullptr));
  if (!s) return nullptr;
  // AsStr can hand back None, so that is tested before the length and the first character are
  // read.
  if (s.get() == Py_None || PyUnicode_GET_LENGTH(s.get()) == 0 || PyUnicode_READ_CHAR(s.get(), 0) != '(')
    return Py_BuildValue("(OO)", Py_None, Py_None);
  const Py_ssize_t p = FindInText(s.get(), ")", 1, PY_SSIZE_T_MAX, false);
  if (p == -2) return nullptr;
  if (p < 0) return Py_BuildValue("(OO)", Py_None, Py_None);
  // For "(a, b) -> int" p is 5: the parameters are "(a, b)" and the rest, once stripped, is "->
  // int", with its arrow kept. Each step below runs only if the one before it succeeded, so
  // testing hint alone covers a failure in the chain.
  Ref params = Ref::steal(PyUnicode_Substring(s.get(), 0, p + 1));
  Ref rest = params ? Ref::steal(PyUnicode_Substring(s.get(), p + 1, PY_SSIZE_T_MAX)) : Ref();
  Ref hint = rest ? Ref::steal(PyObject_CallMethodNoArgs(rest.get(), kit::Interned<"strip">())) : Ref();
  if (!hint) return nullptr;
  return PyTuple_Pack(2, params.get(), PyUnicode_GET_LENGTH(hint.get()) ? hint.get() : Py_None);
}

}  // namespace

// Checks the prefix, finds the ranges of the parts with ParseDefInfo, then cuts out each part as
// an object. Parameters, type parameters and return hint are parsed only on request; otherwise
// they stay None in the record.
DefInfoObject* UnpackDefInfoStr(PyObject* info, const DefInfoOptions* opt) {
  const bool parse_args = kit::OptionalOr<0>(opt, 0) != 0;
  const bool from_pyi = kit::OptionalOr<1>(opt, 0) != 0;
  const bool is_builtins = kit::OptionalOr<2>(opt, 0) != 0;
  if (info == Py_None) {
    kit::NoneHasNo("startswith");
    return nullptr;
  }
  // b and the ranges in layout refer to the memory of this object, so it has to stay alive until
  // the last part has been cut.
  Ref bytes = Ref::steal(textkit::gApi.AsUtf8(info, nullptr));
  if (!bytes) return nullptr;
  std::string_view b;
  if (!terms::BytesOf(bytes.get(), b)) return nullptr;
  if (!kit::Check(IsDefPrefix(b))) return nullptr;
  StateSearch search;
  layout::DefInfoLayout layout;
  if (!layout::ParseDefInfo(search, b, layout)) return nullptr;
  // This is an error only while Checks() is on. With checks off the work goes on, and a missing
  // signature is read as "()" below.
  if (Checks() && !layout.Ok()) {
    PyErr_Format(PyExc_AssertionError, "No signature in: %R", info);
    return nullptr;
  }
  Ref prefix = Ref::steal(PyBytes_FromStringAndSize(b.data(), std::min<Pos>(layout::kPrefixLen, core::Size(b))));
  Ref scope_name = prefix ? Ref::steal(terms::Str(b, layout.scope_name)) : Ref();
  Ref signature = !scope_name        ? Ref()
                  : layout.signature ? Ref::steal(terms::Str(b, *layout.signature))
                                     : Ref::steal(PyUnicode_FromString("()"));
  if (!signature) return nullptr;
  // Decorators come back as a list when the layout has them and as an empty tuple when it does
  // not, so callers should rely on neither type.
  Ref decorators;
  if (layout.has_decorators) {
    decorators = Ref::steal(PyList_New(static_cast<Py_ssize_t>(layout.decorators.size())));
    for (std::size_t i = 0; decorators && i < layout.decorators.size(); ++i) {
      PyObject* d = terms::Str(b, layout.decorators[i]);
      if (!d) return nullptr;
      // The list takes over the reference to d. If a later item fails, the partly filled list is
      // released normally, since its remaining slots are null.
      PyList_SET_ITEM(decorators.get(), static_cast<Py_ssize_t>(i), d);
    }
  } else {
    decorators = Ref::steal(PyTuple_New(0));
  }
  if (!decorators) return nullptr;
  Parsed parsed;
  if (parse_args) {
    const std::string_view name = layout::Cut(b, layout.scope_name);
    if (layout.signature) {
      if (!ParseSignature(b, *layout.signature, name, from_pyi, is_builtins, parsed)) return nullptr;
    } else {
      // A missing signature is parsed as "()", so the record gets an empty argument tuple instead
      // of None and AreArgsParsed is true.
      const std::string_view empty = "()";
      if (!ParseSignature(empty, {0, 2}, name, from_pyi, is_builtins, parsed)) return nullptr;
    }
  }
  return NewInfo(prefix.get(), scope_name.get(), signature.get(), decorators.get(), parsed.args.get(),
                 parsed.hint.get(), parsed.decl_type_params.get());
}

PyMethodDef kDefInfoFunctions[] = {
    kit::Def<"BuildDefInfoStr", BuildDefInfoStr, "prefix", "scope_name", "decl_type_params", "decl_args", "return_hint",
             "decorator_names">::Function(),
    kit::Def<"UnpackDefInfoStr", PyUnpackDefInfoStr, "info", "parse_args", "from_typeshed_pyi",
             "is_builtins">::Function(),
    kit::Def<"_TextArgInfoListForSignature", TextArgInfoListForSignature, "signature", "from_pyi_file",
             "all_pos_only_args">::Function(),
    kit::Def<"_TypeHintStrFromDefBytes", TypeHintStrFromDefBytes, "b", "start_pos", "end_pos">::Function(),
    kit::Def<"SplitDefSignature", SplitDefSignature, "signature">::Function(),
    kit::kEnd,
};

bool MakeDefInfo(PyObject* m) {
  return InfoClass::Make(m, {.name = "duderuro.namefacts.CDefInfo",
                             .methods = kMethods,
                             .init = kit::Def<"__init__", Init, "prefix", "scope_name", "signature", "decorators",
                                              "arg_info_list", "return_hint", "decl_type_params">::Init(),
                             .slots = kSlots});
}

}  // namespace namefacts
