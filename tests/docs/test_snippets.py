"""Every code block of the README and of the pages under docs/ runs as a
reader would run it and prints what the page shows."""

import os
import unittest

from snippets_support import PAGES, ROOT, Blocks, Matches, Runner, Shown, Unknown


class SnippetsTest(unittest.TestCase):

    def check_page(self, page):
        blocks = Blocks(page)
        self.assertEqual(Unknown(blocks), [])
        runner = Runner()
        self.addCleanup(runner.cleanup)
        for block in blocks:
            if block.lang not in ('python', 'pycon', 'console'):
                continue
            with self.subTest(block=repr(block)):
                expected, printed = runner.Run(block)
                printed = Shown(expected, printed)
                self.assertTrue(Matches(expected, printed), '%r printed:\n%s\nwhere the page shows:\n%s' %
                                (block, printed, expected))

    def test_readme(self):
        self.check_page('README.md')

    def test_reference(self):
        self.check_page(os.path.join('docs', 'reference.md'))

    def test_architecture(self):
        self.check_page(os.path.join('docs', 'architecture.md'))

    def test_debugger_client(self):
        self.check_page(os.path.join('docs', 'debugger-client.md'))

    def test_install_tree(self):
        self.check_page(os.path.join('docs', 'install-tree.md'))

    def test_every_page_is_checked(self):
        methods = {name for name in dir(self) if name.startswith('test_')} - {'test_every_page_is_checked', 'test_matching'}
        names = {'test_' + os.path.splitext(os.path.basename(p))[0].lower().replace('-', '_') for p in PAGES}
        self.assertEqual(names, methods)
        # No indented code block: a block says what it is.
        for page in PAGES:
            with open(os.path.join(ROOT, page), encoding='utf-8') as f:
                lines = f.read().split('\n')
            inside = False
            for n, (before, line) in enumerate(zip([''] + lines, lines), 1):
                if line.startswith('```'):
                    inside = not inside
                elif not inside and before.strip() == '' and line.startswith('    ') and line.strip() and \
                        not line.lstrip().startswith(('-', '*', '|')):
                    self.fail('%s:%d: an indented block; fence it with its language' % (page, n))

    def test_matching(self):
        cases = [
            ('a\nb\n', 'a\nb\n', True),
            ('a\n...\nd\n', 'a\nb\nc\nd\n', True),
            ('a\n...\nd\n', 'a\nd\n', True),
            ('x ... s\n', 'x 1.25 s\n', True),
            ('x ... s\n', 'y 1.25 s\n', False),
            ('a\n', 'a\nb\n', False),
            ('', '', True),
            ('', 'noise\n', False),
            # Progress lines count only where the page shows progress.
            ('a\nb\n', 'a\nprogress: 1 of 2 files (50%)\nb\n', True),
            ('b\n', 'progress: 1 of 1 files (100%)\na\n', False),
            ('...\nprogress: ... (100%)\n', 'progress: 1 of 2 files (50%)\nprogress: 2 of 2 files (100%)\n', True),
            ('progress: ... (100%)\n', 'a\n', False),
        ]
        for expected, actual, ok in cases:
            with self.subTest(expected=expected, actual=actual):
                self.assertEqual(Matches(expected, Shown(expected, actual)), ok)


if __name__ == '__main__':
    unittest.main()
