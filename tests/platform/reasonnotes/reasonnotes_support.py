"""What the reasonnotes suites share: a store over fixture records of a
source text, contexts, and finding records by scope name."""
import time
import unittest

from duderuro import _quickpath
from duderuro import namefacts as nf
from duderuro import reasonframe
from duderuro import reasonnotes as rn

import source_records


def Context():
    """A complete top-level context with a deadline far away and a silent
    logger."""
    return reasonframe.CInferContext(time.time() + 3600.0, (), None, _quickpath.CLogger())


class StoreTestCase(unittest.TestCase):
    """A store over the records of SOURCE read as /tmp/rn_test.py."""

    SOURCE = ''
    PATH = '/tmp/rn_test.py'

    def setUp(self):
        self.loc, self.recs = source_records.records_for_source(self.PATH, self.SOURCE)
        self.engine = source_records.FakeEngine(self.recs)
        self.store = rn._CDetailsStoreImpl(self.engine, None)

    def tearDown(self):
        if not self.store.destroyed():
            self.store.destroy()

    def Scope(self, name):
        return nf.Scope(self.loc, name)

    def Class(self, name, ctx=None):
        return self.store.GetDetails(self.Scope(name), ctx)

    def Def(self, scope_name, name):
        """The def record of `name` in the record of `scope_name`."""
        ibytes = self.recs.GetNestFacts(self.loc, scope_name).type_equivs[name]
        return nf.SingleResolvedInfo(ibytes, self.loc, nf.EnsureScopeNameIndicies(scope_name), None)

    def Names(self, details_list):
        return [None if d is None else d.fDefinedScopeName for d in details_list]
