"""How the stand-ins read a project's source files: what is not a regular
file (a FIFO that would block the scan for ever, a folder) reads as a
missing file, and source bytes are decoded as the runtime decodes a
module (a BOM or a coding declaration, else UTF-8)."""

import ast
import importlib.util
import os
import subprocess
import sys
import unittest

from duderuro import manager, namefacts, spanmemo, utils
from trelbase import location
from viewtools import panelkit

from mainloop_support import MainLoopCase


def run_child(case, code, *args):
    """Runs code in a child interpreter; its standard output, split. A read
    that blocks in the system call cannot be broken off from Python, so
    what may block runs there, with a time limit."""
    done = subprocess.run([sys.executable, '-c', code] + list(args), capture_output=True, text=True, timeout=60)
    case.assertEqual(done.returncode, 0, done.stderr[-3000:])
    return done.stdout.split()


# For each file named after the folder sys.argv[1]: what its line cache
# reads (update answer, line count, matched time), whether it is taken for
# a #! script, and whether its bytes are read.
kReadChild = """
import os, sys
from duderuro import spanmemo, utils
from trelbase import location
folder = sys.argv[1]
for name in sys.argv[2:]:
    loc = location.CreateFromName(os.path.join(folder, name))
    cache = spanmemo.CStmtSpanCache(None, loc, 300)
    print(cache.Update(), len(cache._fLogicalList), cache.fMatchedDiskMTime, utils.IsPythonSource(loc),
          spanmemo.ReadSourceFile(loc.GetPath()) is not None)
    cache.destroy()
"""


class ProjectCase(MainLoopCase):

    def WriteBytes(self, name, data):
        path = os.path.join(self.tmp, name)
        with open(path, 'wb') as f:
            f.write(data)
        return path

    def ScanProject(self):
        mgr = manager.OpenProject([self.tmp], ':memory:')
        self.addCleanup(manager.CloseProject, mgr)
        ended = []
        mgr.fWalkPlanner.connect('end', lambda *args: ended.append(True))
        paths = [os.path.join(self.tmp, name) for name in sorted(os.listdir(self.tmp))]
        mgr.fWalkPlanner.AddParseablesToQueue([location.CreateFromName(p) for p in paths])
        panelkit.run_until(lambda: ended and mgr.fWalkPlanner.QueuesEmpty(), 20)
        self.assertTrue(ended)
        return mgr


class NotRegularFileTest(ProjectCase):

    def test_a_fifo_or_a_folder_reads_as_a_missing_file(self):
        os.mkfifo(os.path.join(self.tmp, 'x.py'))
        os.mkfifo(os.path.join(self.tmp, 'run'))
        os.mkdir(os.path.join(self.tmp, 'd.py'))
        self.WriteBytes('script', b'#!/usr/bin/python3\nx = 1\n')
        names = ['x.py', 'run', 'd.py', 'script']
        # A regular file beside them is read as usual.
        missing = ['True', '0', '0', 'False', 'False']
        self.assertEqual(run_child(self, kReadChild, self.tmp, *names),
                         missing * 3 + ['True', '2', repr(os.stat(os.path.join(self.tmp, 'script')).st_mtime), 'True',
                                        'True'])

    def test_a_project_with_a_fifo_scans_to_its_end(self):
        # In a child: a read that blocks inside the scan cannot be broken
        # off from Python.
        os.mkfifo(os.path.join(self.tmp, 'x.py'))
        self.WriteBytes('a.py', b'import x\n\ny = 1\n')
        self.assertEqual(run_child(self, kScanChild, self.tmp), ['ended', 'y'])


# Scans the project in sys.argv[1] to its end; prints "ended" and the names
# of a.py's module scope that do not start with "_".
kScanChild = """
import os, sys
from duderuro import manager
from trelbase import location
from viewtools import panelkit
folder = sys.argv[1]
mgr = manager.OpenProject([folder], ':memory:')
ended = []
mgr.fWalkPlanner.connect('end', lambda *args: ended.append(True))
paths = [os.path.join(folder, name) for name in sorted(os.listdir(folder))]
mgr.fWalkPlanner.AddParseablesToQueue([location.CreateFromName(p) for p in paths])
panelkit.run_until(lambda: ended and mgr.fWalkPlanner.QueuesEmpty(), 60)
if ended:
    print('ended')
facts = mgr.fInfoCache.GetNestFacts(location.CreateFromName(os.path.join(folder, 'a.py')), '')
print(' '.join(sorted(n for n in facts.type_equivs if not n.startswith('_') and n != 'x')))
manager.CloseProject(mgr)
"""


def runtime_value(data, name='s'):
    """The value `name` takes when the runtime runs the source bytes."""
    space = {}
    exec(compile(data, 'm.py', 'exec'), space)
    return space[name]


class EncodingTest(ProjectCase):

    # Source bytes the runtime compiles, each binding s.
    kCompiled = [
        ('latin-1 declared', '# -*- coding: latin-1 -*-\ns = "été"\n'.encode('latin-1')),
        ('declared after a #! line', '#!/usr/bin/python\n# coding=cp1252\ns = "€uro"\n'.encode('cp1252')),
        ('vim form', '# vim: set fileencoding=koi8-r :\ns = "привет"\n'.encode('koi8-r')),
        ('UTF-8 with a BOM', '\ufeffs = "été"\n'.encode('utf-8')),
        ('UTF-8 by default', 's = "été ✓"\n'.encode('utf-8')),
        ('declaration too late is no declaration', '\n\n# coding: latin-1\ns = "été"\n'.encode('utf-8')),
        ('declaration in a string is none', 's = "# coding: latin-1 é"\n'.encode('utf-8')),
        ('declared after a long first line', ('#' * 3000 + '\n# coding: latin-1\ns = "été"\n').encode('latin-1')),
        ('declared after a long first line with CR ends',
         ('#' * 700 + '\r# coding: latin-1\rs = "été"\r').encode('latin-1')),
        ('declared after a CR LF that ends a long line',
         ('#' * 255 + '\r\n# coding: cp1252\r\ns = "€"\r\n').encode('cp1252')),
        ('declaration on the third line after a long one is none',
         ('#' * 1000 + '\n\n# coding: latin-1\ns = "été"\n').encode('utf-8')),
    ]

    def test_decoded_as_the_runtime_decodes(self):
        for label, data in self.kCompiled:
            with self.subTest(label):
                self.assertEqual(runtime_value(spanmemo.DecodeSource(data)), runtime_value(data))

    def test_bytes_the_runtime_refuses_still_give_text(self):
        cases = [
            ('not UTF-8 without a declaration', b's = "\xe9t\xe9"\n', 's = "\ufffdt\ufffd"\n'),
            ('an unknown encoding', b'# coding: no-such-code\ns = "\xc3\xa9"\n',
             '# coding: no-such-code\ns = "\u00e9"\n'),
            ('bytes outside the declared encoding', b'# coding: ascii\ns = "\xe9"\n', '# coding: ascii\ns = "\ufffd"\n'),
        ]
        for label, data, text in cases:
            with self.subTest(label):
                with self.assertRaises(SyntaxError):
                    compile(data, 'm.py', 'exec')
                self.assertEqual(spanmemo.DecodeSource(data), text)

    def test_a_latin1_module_literal_is_answered_as_the_runtime_has_it(self):
        path = self.WriteBytes('m.py', '# -*- coding: latin-1 -*-\ns = "été"\n'.encode('latin-1'))
        spec = importlib.util.spec_from_file_location('m', path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        mgr = self.ScanProject()
        engine = mgr.fDeducer._fNativeEngine
        loc = location.CreateFromName(path)
        ctx = engine.NewContext()
        try:
            resolved = engine.Resolve(namefacts.FullyScopedName(loc, '', 's'), ctx)
            hint = engine._TypeHintForResolved(resolved, loc, '', ctx).decode('utf-8')
        finally:
            ctx.Done()
        self.assertTrue(hint.startswith('().Literal[') and hint.endswith(']'), hint)
        self.assertEqual(ast.literal_eval(hint[len('().Literal['):-1]), module.s)


if __name__ == '__main__':
    unittest.main()
