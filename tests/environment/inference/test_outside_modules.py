"""The special-case support, the offer lister and the remote location class,
and that every stand-in the inference modules bind imports alone, before
any of them."""
import os
import subprocess
import sys
import unittest

from duderuro import offerlister, reasonquirks
from trelbase import farlink, location
from trelbase.destroyable import CDestroyable

STANDINS = ('duderuro.reasondefs', 'duderuro.reasonquirks', 'duderuro.canonicalize', 'duderuro.offerlister',
            'trelbase.farlink')
INFERENCE_MODULES = ('duderuro.reasonframe', 'duderuro.deducer', 'duderuro.applyreason', 'duderuro.hintreason',
                     'duderuro.constfold', 'duderuro.reasonloops', 'duderuro.reasonnotes')


class ImportAloneTest(unittest.TestCase):

    def test_each_standin_imports_in_a_fresh_interpreter_without_an_inference_module(self):
        probe = ('import importlib, sys\n'
                 'importlib.import_module(sys.argv[1])\n'
                 'print(",".join(m for m in sys.argv[2:] if m in sys.modules))\n')
        for name in STANDINS:
            with self.subTest(name):
                done = subprocess.run([sys.executable, '-c', probe, name, *INFERENCE_MODULES],
                                      capture_output=True, text=True, env=dict(os.environ), timeout=60)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout.strip(), '')


class SpecialCasedTypesSupportTest(unittest.TestCase):

    def test_it_is_a_destroyable_that_answers_none_to_every_trailer(self):
        engine, typing_support = object(), object()
        support = reasonquirks.CSpecialCasedTypesSupport(engine, typing_support)
        self.assertIsInstance(support, CDestroyable)
        self.assertIs(support.fEngine, engine)
        self.assertIs(support.fTypingSupport, typing_support)
        for op in (support.ResolveGetItem, support.ResolveGetAttr, support.ResolveCall):
            with self.subTest(op.__name__):
                self.assertIsNone(op({1}, '[0]', None))
                self.assertRaises(TypeError, op, {1}, '[0]')

    def test_destroy_drops_what_it_holds_and_runs_once(self):
        support = reasonquirks.CSpecialCasedTypesSupport(object(), object())
        heard = []
        support.connect('destroy', lambda obj: heard.append(obj))
        support.destroy()
        support.destroy()
        self.assertTrue(support.destroyed())
        self.assertEqual(heard, [support])
        self.assertIsNone(support.fEngine)
        self.assertIsNone(support.fTypingSupport)

    def test_construction_needs_both_arguments(self):
        self.assertRaises(TypeError, reasonquirks.CSpecialCasedTypesSupport, object())


class OfferListerTest(unittest.TestCase):

    def test_an_empty_class(self):
        lister = offerlister.COfferLister()
        self.assertEqual([n for n in vars(offerlister.COfferLister) if not n.startswith('__')], [])
        self.assertIsInstance(lister, offerlister.COfferLister)


class RemoteFileLocationTest(unittest.TestCase):

    def test_a_location_class_that_compares_and_hashes_like_the_base(self):
        url = 'ssh://host/home/u/m.py'
        remote = farlink.CRemoteFileLocation(url)
        base = location.CreateFromUrl(url)
        self.assertIsInstance(remote, location.CResourceLocation)
        self.assertIs(farlink.CRemoteFileLocation(url), remote)
        self.assertEqual(remote, base)
        self.assertEqual(hash(remote), hash(base))
        self.assertEqual(farlink.CRemoteFileLocation.__module__, 'trelbase.farlink')

    def test_it_is_never_fetched(self):
        remote = farlink.CRemoteFileLocation('https://example.invalid/m.py')
        self.assertFalse(remote.DoesResourceExist())
        self.assertEqual(remote.GetLastModificationTime(), 0.0)
        self.assertRaises(TypeError, farlink.CRemoteFileLocation, b'https://example.invalid/m.py')


if __name__ == '__main__':
    unittest.main()
