"""The details store over the real engine and its real typing support: a
class record of the typing module that names a special form gives the
special form's details, any other class record its class details."""
import unittest

from duderuro import namefacts as nf

TYPING_SOURCE = '''\
class Optional: pass
class Union: pass
class NamedTuple: pass
'''


class DetailsStoreWithTypingSupport(unittest.TestCase):

    def setUp(self):
        import dcprobe
        from deducer_support import EngineEnvironment
        from duderuro import hintreason, reasonnotes
        from source_records import SourceRecords

        self.recs = SourceRecords()
        self.env = EngineEnvironment(info_cache=self.recs.cache)
        self.addCleanup(self.env.close)
        dcprobe.RestoreSlots()
        support = hintreason.CTypingGenericSupport(self.env.engine, self.env.manager)
        self.addCleanup(support.destroy)
        self.store = reasonnotes._CDetailsStoreImpl(self.env.engine, support)
        self.addCleanup(self.store.destroy)
        self.recs.add_source(self.env.typing_loc, TYPING_SOURCE)
        self.recs.add_source(self.env.loc, 'class Optional: pass\n')
        self.reasonnotes = reasonnotes

    def details(self, loc, cls):
        return self.store.GetDetails(nf.CreateSingleResolvedForClass(loc, cls), None)

    def test_class_records_of_the_typing_module(self):
        rn = self.reasonnotes
        cases = [(self.env.typing_loc, 'Optional|0|', rn.CSpecialFormDetails, 'Optional'),
                 (self.env.typing_loc, 'Union|0|', rn.CSpecialFormDetails, 'Union'),
                 (self.env.typing_loc, 'NamedTuple|0|', rn.CClassDetails, None),
                 (self.env.loc, 'Optional|0|', rn.CClassDetails, None)]
        for loc, cls, kind, form in cases:
            with self.subTest(loc=loc, cls=cls):
                got = self.details(loc, cls)
                self.assertIsInstance(got, kind)
                if form is not None:
                    self.assertEqual(got.fSpecialFormName, form)
                else:
                    self.assertEqual(got.fDefinedScopeName, cls)


if __name__ == '__main__':
    unittest.main()
