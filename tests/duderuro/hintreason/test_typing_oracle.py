"""Special forms against the typing module itself: every Optional[...],
Union[...] and Literal[...] written in the standard library (annotations and
typing expressions alike) that evaluates among typing's names and the builtins (forward references in
strings left out: the engine reads those in their own module). Expanding its record gives
the classes of typing.get_args of the evaluated hint, and the literal values
of a Literal[...] hint are the set of its arguments.

The engine stands in for the resolution of one subscript: it evaluates the
text and answers a class record named after what it denotes (the members of
a union it denotes, as the engine's own expansion gives them)."""
import ast
import contextlib
import functools
import types
import typing
import unittest

from analysis_fakes import live_memo
from hintreason_support import A, BUILTINS, TYPING, memo_factory, record, scope, stdlib_files, support_for

FORMS = ("Optional", "Union", "Literal")
NAMESPACE = {**vars(typing), "typing": typing, "__builtins__": __builtins__}


def class_name(obj):
    """The name of the class a subscript denotes."""
    origin = typing.get_origin(obj)
    if origin is not None:
        obj = origin
    for attr in ("__name__", "_name"):
        name = getattr(obj, attr, None)
        if isinstance(name, str):
            return name
    return type(obj).__name__


def evaluated(text):
    try:
        return eval(text, dict(NAMESPACE))
    except Exception:
        return None


def constant_items(subscripts):
    """Whether every item of a subscript is one literal token (a string,
    bytes, a number, possibly negated, True, False or None)."""
    try:
        node = ast.parse("x[%s]" % subscripts, mode="eval").body.slice
    except SyntaxError:
        return False
    items = node.elts if isinstance(node, ast.Tuple) and not subscripts.lstrip().startswith("(") else [node]

    def constant(item):
        if isinstance(item, ast.UnaryOp) and isinstance(item.op, ast.USub):
            item = item.operand
            return isinstance(item, ast.Constant) and type(item.value) in (int, float, complex)
        return isinstance(item, ast.Constant) and item.value is not Ellipsis

    return all(constant(item) for item in items)


@functools.cache
def written_forms():
    """(path, form, hint text, subscripts text) of the library's forms."""
    return [(path,) + found for path, source in typed_files() for found in form_subscripts(source)]


def typed_files():
    """The files of the standard library that name one of the forms."""
    for path in stdlib_files():
        try:
            with open(path, encoding="utf-8") as f:
                source = f.read()
        except (UnicodeDecodeError, OSError):
            continue
        if any(form + "[" in source for form in FORMS):
            yield path, source


def has_forward_reference(hint):
    return isinstance(hint, typing.ForwardRef) or any(has_forward_reference(a) for a in typing.get_args(hint))


def form_subscripts(source):
    """(form, hint text, subscripts text) of every subscripted special form
    of a file, in annotations and in expressions alike."""
    try:
        tree = ast.parse(source)
    except (SyntaxError, ValueError):
        return
    for node in ast.walk(tree):
        if not isinstance(node, ast.Subscript):
            continue
        base = node.value
        name = base.id if isinstance(base, ast.Name) else (
            base.attr if isinstance(base, ast.Attribute) and isinstance(base.value, ast.Name)
            and base.value.id == "typing" else None)
        if name not in FORMS:
            continue
        text = ast.get_source_segment(source, node)
        subscripts = ast.get_source_segment(source, node.slice)
        if text is None or subscripts is None or "#" in text or "\n" in text:
            continue
        yield name, text, subscripts


class OracleTestCase(unittest.TestCase):
    def setUp(self):
        from duderuro import namefacts

        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        memo = stack.enter_context(live_memo(memo_factory()))
        self.assertTrue(memo.FetchSingleResolveds())
        self.none_cls = memo.fNoneClassSingle
        self.hints = {}
        test = self

        from duderuro import deducer

        class Engine(deducer.CDeducer):
            def Resolve(self, fully_scoped, ctx=None):
                if fully_scoped.name in test.hints:
                    return set(test.hints[fully_scoped.name])
                return test.records_for(evaluated(fully_scoped.name))

        import dcprobe

        engine = Engine.__new__(Engine)
        dcprobe.SetField(engine, "_fLocCache", memo)
        self.support = support_for(engine)
        self.cls = lambda name: namefacts.CreateSingleResolvedForClass(BUILTINS, name + "|0|")

    def records_for(self, obj):
        if obj is None or obj is type(None):
            return {self.none_cls}
        if typing.get_origin(obj) is typing.Union or isinstance(obj, types.UnionType):
            return {r for arg in typing.get_args(obj) for r in self.records_for(arg)}
        return {self.cls(class_name(obj))}


class ExpandOracleTest(OracleTestCase):
    def test_expansion_gives_the_classes_of_the_arguments(self):
        from duderuro import namefacts

        checked = {form: 0 for form in FORMS}
        for path, form, text, subscripts in written_forms():
            hint = evaluated(text)
            origin = typing.Literal if form == "Literal" else typing.Union
            if typing.get_origin(hint) is not origin or has_forward_reference(hint):
                continue
            single = namefacts.CreateSingleResolvedForClass(TYPING, "%s|0|[%s]" % (form, subscripts))
            if form == "Literal":
                expected = set()
            else:
                expected = {self.none_cls if arg is type(None) else self.cls(class_name(arg))
                            for arg in typing.get_args(hint)}
            with self.subTest(path=path, text=text):
                self.assertEqual(self.support.ExpandSpecialForm(single, None), expected)
            checked[form] += 1
        self.assertGreater(checked["Optional"], 40)
        self.assertGreater(checked["Union"], 100)
        self.assertGreater(checked["Literal"], 100)


class LiteralOracleTest(OracleTestCase):
    def test_matching_literals_are_the_arguments(self):
        from duderuro import namefacts

        checked = 0
        for path, form, text, subscripts in written_forms():
            hint = evaluated(text)
            if form != "Literal" or typing.get_origin(hint) is not typing.Literal or not constant_items(subscripts):
                continue
            expected = set(typing.get_args(hint))
            as_class = namefacts.CreateSingleResolvedForClass(TYPING, "Literal|0|[%s]" % subscripts)
            as_hint = record(b":yLiteral|0|[" + subscripts.encode() + b"]", A, "f")
            for single in (as_class, as_hint):
                self.hints["h"] = {single}
                with self.subTest(path=path, text=text, single=single):
                    self.assertEqual(self.support.GetMatchingLiterals(scope(A, "f").ExprIn("h"), None), expected)
            checked += 1
        self.assertGreater(checked, 100)


if __name__ == "__main__":
    unittest.main()
