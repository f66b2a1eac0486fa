"""A small world for the inference modules' suites: module locations (among
them the builtins stub and the typing module), an analysis factory that knows
them, a fake engine (a Python subclass of CDeducer answering Resolve and
IsNameBuiltin from tables) and record makers."""


def locations():
    """Three module files, the builtins stub and the typing module (its
    source and its stub)."""
    from trelbase import location

    names = ("a.py", "b.py", "c.py", "builtins.pyi", "typing.py", "typing.pyi")
    return [location.CreateFromName("/work/fake/" + n) for n in names]


A, B, C, BUILTINS, TYPING, TYPING_PYI = locations()


def memo_factory():
    """An analysis factory whose builtins are BUILTINS and whose typing module
    is TYPING with its stub TYPING_PYI."""
    from analysis_fakes import FakeBuiltinModule, FakeFactory

    return FakeFactory(builtin_mod=FakeBuiltinModule(BUILTINS), locs_for_name={"builtins": [BUILTINS]},
                       typing_locs=[TYPING, TYPING_PYI])


def fake_engine(memo=None, resolve=None, builtins=("int", "list", "str", "type", "staticmethod", "classmethod"),
                shadowed=(), store=None):
    """A Python subclass of CDeducer answering Resolve from `resolve`
    ((scope, text) -> set of records) and IsNameBuiltin for the names of
    `builtins` except where `shadowed` ((scope, name) pairs) redefines them.
    Its memo and details store are set through dcprobe; every Resolve is
    recorded in `engine.resolved`."""
    import dcprobe
    from duderuro import deducer

    table = resolve if resolve is not None else {}
    plain = frozenset(builtins)
    hidden = frozenset(shadowed)

    class Engine(deducer.CDeducer):
        def Resolve(self, fully_scoped, ctx=None):
            self.resolved.append(fully_scoped)
            return set(table.get((fully_scoped.scope, fully_scoped.name), ()))

        def IsNameBuiltin(self, term, ctx):
            self.builtin_asked.append(term)
            return term.name in plain and (term.scope, term.name) not in hidden

    engine = Engine.__new__(Engine)
    engine.resolved = []
    engine.builtin_asked = []
    dcprobe.SetField(engine, "_fLocCache", memo)
    dcprobe.SetField(engine, "_fDetailsStore", store)
    return engine


def scope(loc, name=""):
    """The interned scope of a location and scope name."""
    from duderuro import namefacts

    return namefacts.Scope(loc, name)


def record(ibytes, loc, scope_name=""):
    """A resolved-symbol record without condition."""
    from duderuro import namefacts

    return namefacts.SingleResolvedInfo(ibytes, loc, scope_name, None)


def assert_each_raises(test, cases):
    """For each (call, exception class, message pattern), the call raises
    that exception with a message matching the pattern (one subtest each)."""
    for call, error, text in cases:
        with test.subTest(text=text):
            with test.assertRaisesRegex(error, text):
                call()
