"""A small world for the value finder's suites: the real engine over the
scope records of source text (as the primary scan writes them), a finder
over it, a logger that keeps its lines, and a fake engine answering the
lookup from a table of records."""
import sys
import os

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'deducer'))

from deducer_support import EngineEnvironment, MODULE_URL  # noqa: E402
from source_records import SourceRecords  # noqa: E402


class RecordingLogger:
    """A logger at detail 1 whose lines, formatted with str.format, go to
    its `lines`."""

    def __new__(cls):
        from duderuro import _quickpath as qp

        class Logger(qp.CLogger):
            def __call__(self, text, *args):
                self.lines.append(text.format(*args))

        logger = Logger('values', 1, True)
        logger.lines = []
        return logger


class World:
    """The real engine over the records of one module's source; `finder()`
    makes a CValueFinderImpl over it, `values(name)` asks a new finder."""

    def __init__(self, source, logger=None, builtins_source=None):
        from trelbase import location
        self.loc = location.CreateFromUrl(MODULE_URL)
        self.recs = SourceRecords(as_scanned=True)
        self.recs.add_source(self.loc, source)
        self.env = EngineEnvironment(info_cache=self.recs.cache)
        if builtins_source is not None:
            self.recs.add_source(self.env.builtins_loc, builtins_source)
        self.engine = self.env.engine
        if logger is not None:
            # The literal support's class is this world's own.
            type(self.env.literals)._LogF = property(lambda support: logger)

    def term(self, name, scope_name=''):
        from duderuro import namefacts as nf
        return nf.FullyScopedName(self.loc, scope_name, name)

    def scope(self, scope_name=''):
        from duderuro import namefacts as nf
        return nf.Scope(self.loc, scope_name)

    def finder(self, **options):
        from duderuro import constfold as cf
        return cf.CValueFinderImpl(self.engine, **options)

    def values(self, name, scope_name='', **options):
        finder = self.finder(**options)
        try:
            return finder.FindValues(self.term(name, scope_name), None)
        finally:
            finder.destroy()

    def close(self):
        self.env.close()


class FakeMemo:
    def __init__(self, stubs=(), builtins=None):
        self.stubs, self.builtins = set(stubs), builtins

    def IsPyiLocation(self, loc):
        return loc in self.stubs

    def IsBuiltinLoc(self, loc):
        return loc == self.builtins


def table_engine(first_loc, items, memo, records_from, logger=None):
    """A Python subclass of CDeducer whose LookupName finds every name in
    `first_loc` and whose iterator yields the records of `items` (info
    bytes, location), made by the engine's iterator; the lookups are kept in
    `engine.looked_up`. Records are made by the real engine `records_from`."""
    import dcprobe
    from duderuro import deducer
    from duderuro import namefacts as nf
    from duderuro import nestfacts
    from duderuro import reasonloops as rl

    class Literals:
        _LogF = logger if logger is not None else (lambda *args: None)

    class Engine(deducer.CDeducer):
        def LookupName(self, fully_scoped, ctx=None, non_none_only=False, check=True, pyi=False):
            self.looked_up.append((fully_scoped.name, non_none_only))
            locs = [first_loc] + [loc for _, loc in items if loc != first_loc]
            return [(nf.FullyScopedName(loc, '', fully_scoped.name),
                     nestfacts.NestFactsKey(loc, '', ':primary', loc, ''),
                     b';'.join(ibytes for ibytes, where in items if where == loc)) for loc in dict.fromkeys(locs)]

        def _SingleResolvedInfo(self, ibytes, where, scope_name, condition=None, pop_leading=True,
                                keep_logical_index=True):
            return records_from._SingleResolvedInfo(ibytes, where, scope_name, condition, pop_leading,
                                                    keep_logical_index)

        def SingleIterFromLookupResults(self, lookup_results, kind_filter=None, ctx=None, defined_only=True):
            return rl.SingleResolvedIterForLookupResults(lookup_results, self, ctx, kind_filter)

    engine = Engine.__new__(Engine)
    engine.looked_up = []
    engine._fLiteralSupport = Literals()
    dcprobe.SetField(engine, '_fLocCache', memo)
    dcprobe.SetField(engine, '_fTypingGenericSupport', NoSpecialForms())
    return engine


class NoSpecialForms:
    """The typing support as the iterator asks it: no name is a special form."""

    def IsSpecialForm(self, name, ctx=None):
        return False
