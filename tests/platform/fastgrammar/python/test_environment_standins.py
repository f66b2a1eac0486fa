"""The environment modules the tree builder imports, as the package tree has
them: config (the install directory and its grammar files), linepeek (a
line's text from its tokens), trelutils.reflect (reporting and re-raising)
and duderuro.utils (line records of a text)."""

import contextlib
import io
import os
import sys
import traceback
import unittest
from unittest import mock

import config
from duderuro import linepeek
from duderuro import stmtspan
from duderuro import utils
from trelutils import reflect


class ConfigTest(unittest.TestCase):

    def test_default_install_directory_is_the_package_tree_with_the_grammars(self):
        with mock.patch.dict(os.environ):
            os.environ.pop(config.kHomeVariable, None)
            tree = os.path.dirname(os.path.abspath(config.__file__))
            self.assertEqual(config.GetInstallDir(), tree)
            for name in ('Python-Grammar-3.8', 'Python-Grammar-2.7'):
                path = config.GetTrelFilename('resources/pgen-grammars/' + name)
                self.assertEqual(path, os.path.join(tree, 'resources', 'pgen-grammars', name))
                self.assertTrue(os.path.isfile(path), path)

    def test_the_environment_variable_overrides(self):
        with mock.patch.dict(os.environ, {config.kHomeVariable: '/opt/trel'}):
            self.assertEqual(config.GetTrelFilename('resources/x/y'), '/opt/trel/resources/x/y')
            self.assertEqual(config.GetTrelFilename('/abs/file'), '/abs/file')
        with self.assertRaises(TypeError):
            config.GetTrelFilename(3)


class Record:
    def __init__(self, toks, positions):
        self.fToks, self.fPositions = toks, positions


class LinepeekTest(unittest.TestCase):

    def test_tokens_stand_at_their_rows_and_utf8_columns(self):
        cases = [
            ('x = f(a,\n      b)  # note\n', 'x = f(a,\n      b)  # note'),
            ('s = "é" + t\n', 's = "é" + t'),
            ('y = """a\nbc""" + \\\n  z\n', 'y = """a\nbc""" + \\\n  z'),
            ('    return [1,\n\n  2]\n', '    return [1,\n\n  2]'),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                logical = stmtspan.LogicalsForText(text, 1)[0]
                self.assertEqual(linepeek.TextFromTokens(logical), want)

    def test_removed_tokens_and_odd_records(self):
        self.assertEqual(linepeek.TextFromTokens(Record(('a', None, 'c'), ((0, 0), (0, 2), (0, 4)))), 'a   c')
        self.assertEqual(linepeek.TextFromTokens(Record(('ab', 'c'), ((0, 0), (0, 1)))), 'ab c')
        self.assertEqual(linepeek.TextFromTokens(Record(('a', 'b'), None)), 'a b')
        self.assertEqual(linepeek.TextFromTokens(Record((), ())), '')
        self.assertEqual(linepeek.TextFromTokens(Record(None, None)), '')


class ReflectTest(unittest.TestCase):

    def test_report_writes_the_handled_exception_and_returns(self):
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            try:
                {}['missing']
            except KeyError:
                self.assertIsNone(reflect.ReportCurrentException(suppress_gui=True))
        text = err.getvalue()
        self.assertIn('Traceback (most recent call last)', text)
        self.assertIn("KeyError: 'missing'", text)
        self.assertIn('test_report_writes_the_handled_exception_and_returns', text)
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            reflect.ReportCurrentException()
        self.assertEqual(err.getvalue(), '')

    def test_raise_with_traceback(self):
        try:
            int('x')
        except ValueError:
            tb = sys.exc_info()[2]
        raised = None
        try:
            reflect.RaiseWithTraceback(TypeError('new'), tb)
        except TypeError as e:
            raised = e
        self.assertEqual(str(raised), 'new')
        lines = [f.lineno for f in traceback.extract_tb(raised.__traceback__)]
        # The given traceback (the failed int() call) ends the new one.
        self.assertEqual(lines[-1], tb.tb_lineno)
        with self.assertRaises(KeyError):
            reflect.RaiseWithTraceback(KeyError, None)


class UtilsTest(unittest.TestCase):

    def test_logicals_from_text(self):
        lines = utils.GetLogicalsFromText('x = 1\nif x:\n    y = (1,\n  2)\n')
        self.assertEqual([(l.fFirstLine, l.fToks) for l in lines],
                         [(1, ('x', '=', '1')), (2, ('if', 'x', ':')), (3, ('y', '=', '(', '1', ',', '2', ')'))])


if __name__ == '__main__':
    unittest.main()
