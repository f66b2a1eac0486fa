// Plain and expression equivalents to values, and the values of a parse
// tree node by node class: operator chains and unary operators, a
// parenthesised expression, number and string literals, anything else by
// its text.
#include "duderuro/deducer/nativededucer/recordcasts.h"

namespace deducer::engine {

using kit::Ref;
using namespace casts;

namespace {

// A class of the treeprobe module, looked up by name at the call.
int IsTreeClass(PyObject* node, const char* name) {
  // The answer has three values: 1 or 0 for the instance test, and -1 with an exception set when
  // the import, the class lookup or the test fails. Callers must handle -1 before they use the
  // answer as a truth value.
  Ref module = Ref::steal(PyImport_ImportModule("duderuro.treeprobe"));
  Ref cls = module ? Ref::steal(PyObject_GetAttrString(module.get(), name)) : Ref();
  return cls ? PyObject_IsInstance(node, cls.get()) : -1;
}

// The range is in bytes, with `end` excluded, and is not checked against the object's size, so
// callers must keep it inside. Invalid UTF-8 raises instead of being replaced.
PyObject* Decoded(PyObject* b, Py_ssize_t start, Py_ssize_t end) {
  return PyUnicode_DecodeUTF8(PyBytes_AS_STRING(b) + start, end - start, "strict");
}

// Adds the values of `text` parsed (None: nothing), handing the tree back.
bool AddParsed(Self* self, PyObject* resolved, PyObject* text, PyObject* scope, PyObject* ctx, bool iterate) {
  Ref tree = Ref::steal(ParseText(text));
  if (!tree) return false;
  if (tree.get() == Py_None) return true;
  // Without `iterate` the values go straight into `resolved`. With it they are the iterables, not
  // the answer, so they are gathered in a set of their own and only their items reach `resolved`.
  Ref into = iterate ? Ref::steal(PySet_New(nullptr)) : Ref::borrow(resolved);
  bool ok = into && Ref::steal(Table(self)->AddResolvedsForNode(self, into.get(), tree.get(), scope, ctx));
  // The tree has to be handed back on failure too. The pending exception is taken out first,
  // because Python code should not run with one set, and is put back after FinishedWithNode, so
  // the caller sees the first error and not one from the clean-up.
  PyObject* raised = ok ? nullptr : PyErr_GetRaisedException();
  Ref back = Ref::steal(gTree.common.FinishedWithNode(tree.get()));
  if (raised) {
    PyErr_SetRaisedException(raised);
    return false;
  }
  if (!back) return false;
  if (!iterate) return true;
  Ref items = Ref::steal(CheckedSet(Table(self)->ResolveIterItem(self, into.get(), ctx)));
  return items && AddAll(resolved, items.get());
}

// The instance of a literal's class; a display's text (`literal`, else
// None) gives it its items' types.
PyObject* AddLiteral(Self* self, PyObject* resolved, const char* cls_name, PyObject* scope, PyObject* ctx,
                     PyObject* literal = Py_None) {
  if (!FieldOf(self->_fLiteralSupport, gConstfold.literalSupport.type, "CLiteralSupport", "_AddResolvedsForLiteral"))
    return nullptr;
  Ref name = Ref::steal(PyUnicode_FromString(cls_name));
  return name ? constfold::Imports::AddResolvedsForLiteral(self->_fLiteralSupport, resolved, name.get(), literal, scope,
                                                           ctx)
              : nullptr;
}

// A display as an operand (`[0] * n`): the instance of its class with its
// items' types, read from its text.
PyObject* AddDisplay(Self* self, PyObject* resolved, const char* cls_name, PyObject* node, PyObject* scope,
                     PyObject* ctx) {
  // The text may be None when the node has none. AddLiteral then gets the same value as its
  // default, and the instance is added without item types.
  Ref text = Ref::steal(TextWithArguments(node));
  if (!text) return nullptr;
  return AddLiteral(self, resolved, cls_name, scope, ctx, text.get());
}

// The builtin class of a string literal by its prefix letter.
PyObject* StringClass(Self* self, PyObject* node) {
  // The cast holds only for a string literal node, so the caller must have tested the class
  // before.
  const auto* vt = reinterpret_cast<const treeprobe::StringLiteralVTable*>(AsNode(node)->vtab);
  const Py_UCS4 prefix = vt->GetNonRawPrefixChar(AsNode(node));
  // -1 cast to Py_UCS4 could also be an ordinary return value, so it counts as a failure only
  // together with a set exception.
  if (prefix == static_cast<Py_UCS4>(-1) && PyErr_Occurred()) return nullptr;
  auto* memo = LocCache(self, "GetPythonMajorVersion");
  if (!memo) return nullptr;
  const long long major = sitememo::VTableOf(memo)->GetPythonMajorVersion(memo);
  if (major < 0) return nullptr;
  // A character outside ASCII becomes 0, which matches none of the letters below and so gives the
  // plain str class.
  const char ch = static_cast<char>(prefix < 128 ? prefix : 0);
  // The same literal can differ by major version: b"x" is str under 2 and bytes under 3, while
  // u"x" is unicode under 2 and str under 3. The template prefix is looked at only when the major
  // version is not 2.
  if (major == 2) return PyUnicode_FromString(ch == 'u' || ch == 'U' ? "unicode" : "str");
  if (ch == 't' || ch == 'T') return Py_NewRef(gNamefacts.BuiltinTypeNames()->kTemplateClass);
  return PyUnicode_FromString(ch == 'b' || ch == 'B' ? "bytes" : "str");
}

// The term of a generator's element that is one of its targets: the item of
// the iterable of the last clause that binds it (xs[], pairs[][1]), so that
// a name bound in the scope too does not stand for it; empty when the
// element is no target. False with an exception set.
bool TargetTerm(Self* self, PyObject* element, PyObject* clause, std::string& out) {
  const int name = IsTreeClass(element, "CNameLiteral");
  // This one line serves two outcomes: 0 (no name, so no target) returns true with `out`
  // untouched, and -1 returns false with the exception set.
  if (name <= 0) return name == 0;
  PyObject* text = AsNode(element)->fText;
  if (!text || !PyUnicode_Check(text)) return true;
  if (!FieldOf(self->_fLiteralSupport, gConstfold.literalSupport.type, "CLiteralSupport", "TextForNodeWithoutNested"))
    return false;
  auto same = [text](PyObject* node) {
    PyObject* t = AsNode(node)->fText;
    return t && PyUnicode_Check(t) && PyUnicode_Compare(t, text) == 0;
  };
  Ref at = Ref::borrow(clause);
  // The walk goes from the first clause to the last and does not stop at a match. A later clause
  // that binds the same name overwrites `out`, just as the later binding hides the earlier one
  // when the generator runs.
  while (at && at.get() != Py_None) {
    const int for_clause = IsTreeClass(at.get(), "CCompForNode");
    if (for_clause < 0) return false;
    treeprobe::Node* n = AsNode(at.get());
    if (!for_clause) {
      // An if-clause: the clause after its condition.
      const Py_ssize_t count = treeprobe::Imports::Call<&treeprobe::NodeVTable::GetChildCount>(n);
      if (count < 0) return false;
      // An if-clause has a third child only when another clause follows it. With `if c` at the end
      // there are two, and None ends the walk.
      at = count == 3 ? Ref::steal(treeprobe::Imports::Call<&treeprobe::NodeVTable::GetChild>(n, 2))
                      : Ref::borrow(Py_None);
      continue;
    }
    const auto* vt = reinterpret_cast<const treeprobe::CompForVTable*>(n->vtab);
    Ref target = Ref::steal(vt->GetTargetNode(n));
    Ref in = target ? Ref::steal(vt->GetInNode(n)) : Ref();
    if (!in) return false;
    std::string subscript;
    bool bound = false;
    if (target.get() != Py_None && in.get() != Py_None) {
      const int one = IsTreeClass(target.get(), "CNameLiteral");
      if (one < 0) return false;
      if (one) {
        bound = same(target.get());
      } else if (IsTreeClass(target.get(), "CTestListStarExpr") > 0) {
        treeprobe::Node* t = AsNode(target.get());
        const Py_ssize_t count = treeprobe::Imports::Call<&treeprobe::NodeVTable::GetChildCount>(t);
        if (count < 0) return false;
        // Targets and commas alternate among the children, so the step is 2 and half the index is
        // the position in the item. In `for a, b in pairs`, `b` is child 2 and gives the subscript
        // [1]. Only parts that are plain names are compared; a nested pattern such as `(b, c)`
        // does not match.
        for (Py_ssize_t i = 0; i < count && !bound; i += 2) {
          Ref part = Ref::steal(treeprobe::Imports::Call<&treeprobe::NodeVTable::GetChild>(t, i));
          if (!part) return false;
          const int part_name = part.get() == Py_None ? 0 : IsTreeClass(part.get(), "CNameLiteral");
          if (part_name < 0) return false;
          bound = part_name && same(part.get());
          if (bound) subscript = "[" + std::to_string(i / 2) + "]";
        }
      }
      // Catches the -1 of the CTestListStarExpr test above, which the comparison with 0 treats
      // like a plain no.
      if (PyErr_Occurred()) return false;
    }
    if (bound) {
      // The item subscript must apply to the whole iterable. A name or an atom expression can take
      // it directly, but `a + b` needs parentheses: `(a + b)[]` is an item of the sum, while `a +
      // b[]` would be `a` plus an item of `b`.
      const bool plain = PyObject_TypeCheck(in.get(), gTree.atomExpr.type) || IsTreeClass(in.get(), "CNameLiteral") > 0;
      Ref iterable = Ref::steal(constfold::Imports::TextForNodeWithoutNested(self->_fLiteralSupport, in.get(), false));
      if (!iterable) return false;
      if (iterable.get() == Py_None || !PyUnicode_Check(iterable.get())) {
        // An iterable without text also clears what an earlier clause left, since that clause no
        // longer binds the name. The element is then resolved as an ordinary node.
        out.clear();
      } else {
        const std::string_view t = Utf8(iterable.get());
        if (PyErr_Occurred()) return false;
        out = (plain ? std::string(t) : "(" + std::string(t) + ")") + "[]" + subscript;
      }
    }
    at = Ref::steal(vt->GetCompIterNode(n));
  }
  // None means the chain ended normally. An empty Ref means that fetching the next clause failed.
  return static_cast<bool>(at);
}

// A generator expression's value: an instance of typing's Generator whose
// yield type is what its element gives where the expression stands, the
// comprehension's targets taken from the scope's entries for them
// (Generator[int, None, None]); without the element's values, Generator.
// The hint is read as hints are: its instances are added.
PyObject* AddGenerator(Self* self, PyObject* resolved, treeprobe::Node* atom, PyObject* scope, PyObject* ctx) {
  // The location and name are read from the scope's fields directly below, so its type has to be
  // certain first.
  if (!kit::ExpectType(scope, gNamefacts.scope.type, false, kit::Match::Subclass)) return nullptr;
  namefacts::ScopeObject* where = AsScope(scope);
  // Child 1 of the atom is what stands between the parentheses; in it, child 0 is the element and
  // child 1 the first clause. A None here is carried on as the element, which keeps "nothing
  // there" apart from an empty Ref, the sign of a failure.
  Ref inner = Ref::steal(treeprobe::Imports::Call<&treeprobe::NodeVTable::GetChild>(atom, 1));
  Ref element = inner && inner.get() != Py_None
                    ? Ref::steal(treeprobe::Imports::Call<&treeprobe::NodeVTable::GetChild>(AsNode(inner.get()), 0))
                    : Ref::borrow(inner.get());
  Ref values = element ? Ref::steal(PySet_New(nullptr)) : Ref();
  if (!values) return nullptr;
  std::string target;
  if (element.get() != Py_None) {
    Ref clause = Ref::steal(treeprobe::Imports::Call<&treeprobe::NodeVTable::GetChild>(AsNode(inner.get()), 1));
    if (!clause || !TargetTerm(self, element.get(), clause.get(), target)) return nullptr;
  }
  // A target is resolved by the term built from its iterable. Any other element, such as `x + 1`
  // or a call, is resolved as a node in the surrounding scope.
  if (!target.empty()) {
    Ref text = Ref::steal(PyUnicode_FromStringAndSize(target.data(), static_cast<Py_ssize_t>(target.size())));
    Ref term = text ? Ref::steal(gNamefacts.ExprIn(where, text.get())) : Ref();
    Ref found = term ? Ref::steal(CheckedSet(ResolveTerm(self, term.get(), ctx))) : Ref();
    if (!found || !AddAll(values.get(), found.get())) return nullptr;
  } else if (element.get() != Py_None &&
             !Ref::steal(Table(self)->AddResolvedsForNode(self, values.get(), element.get(), scope, ctx))) {
    return nullptr;
  }
  std::string bytes = InferredTypingHint("Generator");
  // The brackets are written only when there are values, since an empty yield type would make a
  // malformed hint. With int found, the text after the typing prefix is `Generator[int, None,
  // None]`; with nothing found it stays `Generator`.
  if (PySet_GET_SIZE(values.get()) > 0) {
    bytes += "[";
    if (!AppendHintText(self, values.get(), where->loc, where->name, ctx, bytes)) return nullptr;
    bytes += ", None, None]";
  }
  Ref ibytes = Ref::steal(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
  Ref single = ibytes ? Ref::steal(reinterpret_cast<PyObject*>(
                            NF().SingleResolvedInfo(ibytes.get(), where->loc, where->name, Py_None, nullptr)))
                      : Ref();
  return single ? Table(self)->AddResolvedsForTypeHint(self, resolved, single.get(), ctx) : nullptr;
}

}  // namespace

// Gives the node's text with string contents, bracket text and call arguments kept. The result is
// null on failure, None when the node has no text, and otherwise what AsStr makes of the text.
PyObject* TextWithArguments(PyObject* node) {
  static PyObject* converter = nullptr;
  if (!converter) {
    Ref kwargs = Ref::steal(Py_BuildValue("{sOsOsO}", "include_string_contents", Py_True, "include_bracket_text",
                                          Py_True, "include_arg_text", Py_True));
    Ref made = kwargs ? Ref::steal(PyObject_VectorcallDict(reinterpret_cast<PyObject*>(gTree.toText.type), nullptr, 0,
                                                           kwargs.get()))
                      : Ref();
    if (!made) return nullptr;
    // The converter is built once and its reference is held by the static for the life of the
    // process. It is stored only after it was built, so a failed first call leaves the static null
    // and the next call tries again.
    converter = made.release();
  }
  auto* to_text = reinterpret_cast<treeprobe::NodeToTextConverterObject*>(converter);
  const treeprobe::TextForNodeOptions opt{1, {0, 0, 0, 0, 0}};
  Ref text =
      Ref::steal(treeprobe::Imports::Call<&treeprobe::NodeToTextConverterVTable::TextForNode>(to_text, node, &opt));
  if (!text || text.get() == Py_None) return text.release();
  return textkit::gApi.AsStr(text.get(), nullptr);
}

// Adds what the plain equivalent of `single` resolves to. As an attribute it is first tried as a
// property; if it is one, the values are already in `resolved` and the plain equivalent is not
// looked at.
PyObject* AddResolvedsForPlainEquiv(Self* self, PyObject* resolved, PyObject* single, bool as_attrib, PyObject* ctx) {
  if (!IsSingle(single)) return nullptr;
  if (as_attrib) {
    Ref found = Ref::steal(Table(self)->AddResolvedsForProperty(self, resolved, single, ctx));
    const int is_property = found ? PyObject_IsTrue(found.get()) : -1;
    if (is_property < 0) return nullptr;
    if (is_property) Py_RETURN_NONE;
  }
  Single* s = AsSingle(single);
  Ref bytes = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetPlainEquivBytes>(s));
  if (!bytes || !kit::ExpectType(bytes.get(), &PyBytes_Type, "bytes")) return nullptr;
  // Empty bytes mean that there is no plain equivalent. That is a success with nothing added.
  if (PyBytes_GET_SIZE(bytes.get()) == 0) Py_RETURN_NONE;
  Ref text = Ref::steal(Decoded(bytes.get(), 0, PyBytes_GET_SIZE(bytes.get())));
  Ref term =
      text ? Ref::steal(reinterpret_cast<PyObject*>(NF().FullyScopedName(s->loc, s->scope_name, text.get(), nullptr)))
           : Ref();
  if (!term) return nullptr;
  // An instance scope's text goes to ResolveInstanceName and any other to ResolveTerm. Both
  // results pass through CheckedSet and are merged only once complete, so a failure while
  // resolving adds nothing from this step.
  const int instance = NF().IsInstanceScope(text.get());
  if (instance < 0) return nullptr;
  Ref values = Ref::steal(CheckedSet(instance ? Table(self)->ResolveInstanceName(self, term.get(), ctx)
                                              : ResolveTerm(self, term.get(), ctx)));
  if (!values || !AddAll(resolved, values.get())) return nullptr;
  Py_RETURN_NONE;
}

PyObject* AddResolvedsForExpressionEquiv(Self* self, PyObject* resolved, PyObject* single, PyObject* ctx) {
  if (!IsSingle(single)) return nullptr;
  Single* s = AsSingle(single);
  if (!kit::ExpectType(s->ibytes, &PyBytes_Type, "bytes")) return nullptr;
  // The stored bytes are a prefix of fixed length followed by the expression. With nothing after
  // the prefix there is nothing to parse.
  const Py_ssize_t start = *NF().kPrefixLen;
  const Py_ssize_t end = PyBytes_GET_SIZE(s->ibytes);
  if (end <= start) Py_RETURN_NONE;
  const std::string_view text(PyBytes_AS_STRING(s->ibytes) + start, end - start);
  PyObject* subscript = *NF().kIterationSubscript;
  const std::string_view iter(PyBytes_AS_STRING(subscript), PyBytes_GET_SIZE(subscript));
  // Recognises `(expr)` followed by the iteration subscript. The length test comes first: it
  // demands something between the parentheses and keeps the index of the closing one in range.
  const bool iterate = text.size() > iter.size() + 2 && text.front() == '(' && text.ends_with(iter) &&
                       text[text.size() - iter.size() - 1] == ')';
  // Only the subscript is cut off; the parentheses stay. `(a + b)` is parsed as it stands, and
  // AddParsed then takes the items of its values.
  Ref parsed = Ref::steal(Decoded(s->ibytes, start, iterate ? end - static_cast<Py_ssize_t>(iter.size()) : end));
  if (!parsed || !AddParsed(self, resolved, parsed.get(), s->scope, ctx, iterate)) return nullptr;
  Py_RETURN_NONE;
}

// Tries the node classes in turn and falls back to the node's text when none has settled it. The
// result is null with an exception, or None on the direct success paths, even when nothing was
// added. Nested nodes go back through the table, so each part gets the same treatment as the
// whole.
PyObject* AddResolvedsForNode(Self* self, PyObject* resolved, PyObject* node, PyObject* scope, PyObject* ctx) {
  if (!kit::ExpectType(node, gTree.common.node.type, false, kit::Match::Subclass)) return nullptr;
  treeprobe::Node* n = AsNode(node);
  if (PyObject_TypeCheck(node, gTree.common.operatorExpression.type)) {
    if (!kit::ExpectType(resolved, &PySet_Type, "set")) return nullptr;
    return Table(self)->AddResolvedsForOperatorExpressionNode(self, resolved, node, scope, ctx);
  }
  const int factor = IsTreeClass(node, "CFactorExpr");
  if (factor < 0) return nullptr;
  if (factor) {
    // Child 0 is the operator and child 1 its operand: `-x` gives the text `-` and the node of
    // `x`. If either is None, nothing is added.
    Ref op = Ref::steal(treeprobe::Imports::Call<&treeprobe::NodeVTable::GetChildText>(n, 0));
    Ref operand = op ? Ref::steal(treeprobe::Imports::Call<&treeprobe::NodeVTable::GetChild>(n, 1)) : Ref();
    if (!operand) return nullptr;
    if (op.get() == Py_None || operand.get() == Py_None) Py_RETURN_NONE;
    Ref values =
        Ref::steal(CheckedSet(Table(self)->FindResolvedForUnaryOperator(self, op.get(), operand.get(), scope, ctx)));
    if (!values || !AddAll(resolved, values.get())) return nullptr;
    Py_RETURN_NONE;
  }
  if (PyObject_TypeCheck(node, gTree.atom.type)) {
    const auto* vt = reinterpret_cast<const treeprobe::AtomVTable*>(n->vtab);
    Ref bracket = Ref::steal(vt->GetInitialBracket(n));
    if (!bracket) return nullptr;
    // A display gives an instance of its class, also as an operand ([0] * n).
    if (PyUnicode_Check(bracket.get()) && PyUnicode_CompareWithASCIIString(bracket.get(), "[") == 0)
      return AddDisplay(self, resolved, "list", node, scope, ctx);
    if (PyUnicode_Check(bracket.get()) && PyUnicode_CompareWithASCIIString(bracket.get(), "{") == 0) {
      int is_set = vt->IsSetLiteral(n);
      if (is_set > 0) {
        // A display that opens with `**`, such as `{**a}`, is a dict whatever IsSetLiteral
        // answered, so that answer is overruled. A negative answer skips this step and is reported
        // below.
        const int dict = treeprobe::OpensWithDoubleStar(n);
        if (dict < 0) return nullptr;
        is_set = !dict;
      }
      if (is_set < 0) return nullptr;
      return AddDisplay(self, resolved, is_set ? "set" : "dict", node, scope, ctx);
    }
    if (PyUnicode_Check(bracket.get()) && PyUnicode_CompareWithASCIIString(bracket.get(), "(") == 0) {
      const Py_ssize_t count = treeprobe::Imports::Call<&treeprobe::NodeVTable::GetChildCount>(n);
      if (count < 0) return nullptr;
      // Three children are the two brackets and one thing between them. The empty `()` has only
      // two, so it is not asked about being a comprehension and goes on to the tuple test.
      if (count == 3) {
        const int generator = vt->IsComprehension(n);
        if (generator < 0) return nullptr;
        if (generator) return AddGenerator(self, resolved, n, scope, ctx);
      }
      // A tuple display, also as an operand ((cls,) + mro, () + rest): an
      // instance of tuple with its items' types; a parenthesised item is
      // what the item is.
      Ref text = Ref::steal(TextWithArguments(node));
      if (!text) return nullptr;
      if (text.get() != Py_None) {
        // The text decides between a tuple and mere grouping: `(a, b)` is a tuple, `(a + b)` is
        // not and goes on to its middle child.
        const int tuple = NF().IsTupleLiteral(text.get());
        if (tuple < 0) return nullptr;
        if (tuple) return AddLiteral(self, resolved, "tuple", scope, ctx, text.get());
      }
      if (count == 3) {
        Ref middle = Ref::steal(treeprobe::Imports::Call<&treeprobe::NodeVTable::GetChild>(n, 1));
        if (!middle) return nullptr;
        // Grouping adds nothing of its own, so the inner node is resolved in its place, into the
        // same set.
        if (middle.get() != Py_None) return Table(self)->AddResolvedsForNode(self, resolved, middle.get(), scope, ctx);
      }
    }
  }
  const int conditional = IsTreeClass(node, "CIfElseExpression");
  if (conditional < 0) return nullptr;
  if (conditional) {
    // a if c else b: the values of both branches; the condition is not asked.
    const Py_ssize_t count = treeprobe::Imports::Call<&treeprobe::NodeVTable::GetChildCount>(n);
    if (count < 0) return nullptr;
    // The five children are the first value, `if`, the condition, `else` and the second value, so
    // the branches are 0 and 4. Both add to the same set: `1 if c else 2.5` gives int and float.
    // With another count the node falls through to the tests below.
    if (count == 5) {
      for (Py_ssize_t i : {0, 4}) {
        Ref branch = Ref::steal(treeprobe::Imports::Call<&treeprobe::NodeVTable::GetChild>(n, i));
        if (!branch) return nullptr;
        if (branch.get() == Py_None) continue;
        Ref done = Ref::steal(Table(self)->AddResolvedsForNode(self, resolved, branch.get(), scope, ctx));
        if (!done) return nullptr;
      }
      Py_RETURN_NONE;
    }
  }
  const int number = IsTreeClass(node, "CNumberLiteral");
  if (number < 0) return nullptr;
  if (number) {
    // The imaginary test has to come before the float test: `2.5j` has a decimal point but is a
    // complex number.
    if (namefacts::IsImaginaryNumber(n->fText)) return AddLiteral(self, resolved, "complex", scope, ctx);
    const auto* vt = reinterpret_cast<const treeprobe::NumberLiteralVTable*>(n->vtab);
    const int is_float = vt->IsFloat(n);
    if (is_float < 0) return nullptr;
    return AddLiteral(self, resolved, is_float ? "float" : "int", scope, ctx);
  }
  const int string = IsTreeClass(node, "CStringLiteral");
  if (string < 0) return nullptr;
  if (string) {
    // StringClass relies on the class test just made. No literal text is passed on, because a
    // string has no item types to read from it.
    Ref cls = Ref::steal(StringClass(self, node));
    if (!cls) return nullptr;
    if (!FieldOf(self->_fLiteralSupport, gConstfold.literalSupport.type, "CLiteralSupport", "_AddResolvedsForLiteral"))
      return nullptr;
    return constfold::Imports::AddResolvedsForLiteral(self->_fLiteralSupport, resolved, cls.get(), Py_None, scope, ctx);
  }
  // The keywords None, True and False are no dotted names: they are looked
  // up as the names they are.
  PyObject* leaf_text = n->fText;
  const bool keyword = leaf_text && PyUnicode_Check(leaf_text) &&
                       (PyUnicode_CompareWithASCIIString(leaf_text, "None") == 0 ||
                        PyUnicode_CompareWithASCIIString(leaf_text, "True") == 0 ||
                        PyUnicode_CompareWithASCIIString(leaf_text, "False") == 0);
  if (!FieldOf(self->_fLiteralSupport, gConstfold.literalSupport.type, "CLiteralSupport", "TextForNodeWithoutNested"))
    return nullptr;
  // Three cases follow. A keyword skips the text with arguments and is not held to dotted names.
  // An atom expression such as `f(x)` is tried with its arguments first. Any other node gives text
  // only if it is a dotted name.
  const bool dotted_only = !keyword && !PyObject_TypeCheck(node, gTree.atomExpr.type);
  // A call keeps its arguments, so that they are matched (`set(names) | other`).
  Ref text = dotted_only || keyword ? Ref::borrow(Py_None) : Ref::steal(TextWithArguments(node));
  // Also reached when an atom expression had no text with arguments. An empty Ref is left alone
  // here, so that its exception is reported by the next test.
  if (text && text.get() == Py_None)
    text = Ref::steal(constfold::Imports::TextForNodeWithoutNested(self->_fLiteralSupport, node, dotted_only));
  if (!text) return nullptr;
  // A node without usable text is not an error; it adds no values.
  if (text.get() == Py_None) Py_RETURN_NONE;
  if (!kit::ExpectType(text.get(), &PyUnicode_Type, "str")) return nullptr;
  // The scope is checked only on this path, just before the cast that ExprIn needs.
  if (!kit::ConvertType(scope, gNamefacts.scope.type)) return nullptr;
  Ref term = Ref::steal(gNamefacts.ExprIn(reinterpret_cast<namefacts::ScopeObject*>(scope), text.get()));
  // The term is resolved into a set of its own and merged afterwards, so a failed lookup leaves
  // `resolved` as it was.
  Ref values = term ? Ref::steal(CheckedSet(ResolveTerm(self, term.get(), ctx))) : Ref();
  if (!values || !AddAll(resolved, values.get())) return nullptr;
  Py_RETURN_NONE;
}

}  // namespace deducer::engine
