"""The code blocks of the README and the pages under docs/, and how a
reader runs them.

A block is fenced with its language: `python` blocks run as a script and
`pycon` blocks as an interactive session (doctest); `console` blocks are
shell commands, each line that starts with `$ ` (continued by a final `\\`)
run by bash from the repository root. What a block prints is the `text`
block right after it (for `pycon` and `console`, the lines among the
commands); a python block with none prints nothing. In expected text a line
`...` stands for any lines and `...` in a line for any text. `sh` and `cpp`
blocks show commands and code that are not run here.

Every block runs in a new process, in a new temporary folder (the `console`
blocks of one page share one, as they follow each other), with the build's
package tree on PYTHONPATH and `python3.12` naming the build's interpreter.
"""

import doctest
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
PAGES = ['README.md'] + sorted(os.path.join('docs', f) for f in os.listdir(os.path.join(ROOT, 'docs'))
                                if f.endswith('.md'))
kRun = ('python', 'pycon', 'console')
kShown = ('text', 'sh', 'cpp', 'c')
kTimeout = 600

_kFence = re.compile(r'^```(\w*)\s*$')


class Block:
    """One fenced block: its page, first line, language, text and the text
    it is shown to print."""

    def __init__(self, page, line, lang, text):
        self.page, self.line, self.lang, self.text = page, line, lang, text
        self.expected = None

    def __repr__(self):
        return '%s:%d (%s)' % (self.page, self.line, self.lang)


def Blocks(page):
    """The fenced blocks of a page, each run block with its expected text."""
    with open(os.path.join(ROOT, page), encoding='utf-8') as f:
        lines = f.read().split('\n')
    blocks, i = [], 0
    while i < len(lines):
        m = _kFence.match(lines[i])
        if not m:
            i += 1
            continue
        start = i + 1
        j = start
        while j < len(lines) and lines[j].rstrip() != '```':
            j += 1
        if j == len(lines):
            raise ValueError('%s:%d: a block that is not closed' % (page, start))
        blocks.append(Block(page, start, m.group(1), '\n'.join(lines[start:j]) + '\n'))
        i = j + 1
    out = []
    for block in blocks:
        if block.lang == 'text' and out and out[-1].lang == 'python' and out[-1].expected is None:
            out[-1].expected = block.text
        else:
            out.append(block)
    return out


def Unknown(blocks):
    """The blocks of a language the test neither runs nor knows as shown."""
    return [b for b in blocks if b.lang not in kRun + kShown]


def Matches(expected, actual):
    """Whether actual is expected, a line `...` standing for any lines and
    `...` in a line for any text."""
    pattern = []
    for line in expected.rstrip('\n').split('\n'):
        if line.strip() == '...':
            pattern.append(r'(?:[^\n]*\n)*?')
        else:
            pattern.append('.*?'.join(re.escape(part) for part in line.split('...')) + r'\n')
    return re.fullmatch(''.join(pattern), actual.rstrip('\n') + '\n', re.S) is not None


def Shown(expected, printed):
    """What a block printed, as compared with the page: the example script
    shows a scan's progress while an answer waits for its scans, which
    depends on the machine's speed, so progress lines count only where the
    page shows some."""
    if 'progress: ' in expected:
        return printed
    return ''.join(line for line in printed.splitlines(True) if not line.startswith('progress: '))


def Environ(bindir):
    env = dict(os.environ)
    env['PYTHONPATH'] = os.path.join(ROOT, 'build', 'python')
    env['PATH'] = bindir + os.pathsep + env.get('PATH', '')
    env['REPO'] = ROOT
    env.pop('PYTHONDONTWRITEBYTECODE', None)
    return env


class Runner:
    """Runs the blocks of a page; each a (block, what it printed) pair."""

    def __init__(self):
        self.fTmp = tempfile.TemporaryDirectory()
        bindir = os.path.join(self.fTmp.name, 'bin')
        os.makedirs(bindir)
        os.symlink(sys.executable, os.path.join(bindir, 'python3.12'))
        self.fEnv = Environ(bindir)
        self.fShared = os.path.join(self.fTmp.name, 'shared')
        os.makedirs(self.fShared)

    def cleanup(self):
        self.fTmp.cleanup()

    def _Folder(self):
        """A new folder to run in, where build/, docs/ and tests/ lead to the
        repository's own."""
        folder = tempfile.mkdtemp(dir=self.fTmp.name)
        for name in ('build', 'docs', 'tests'):
            os.symlink(os.path.join(ROOT, name), os.path.join(folder, name))
        return folder

    def Run(self, block):
        """(expected text, what the block printed)."""
        if block.lang == 'python':
            folder = self._Folder()
            with open(os.path.join(folder, 'snippet.py'), 'w', encoding='utf-8') as f:
                f.write(block.text)
            done = subprocess.run([sys.executable, 'snippet.py'], cwd=folder, env=self.fEnv, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, timeout=kTimeout)
            return block.expected or '', done.stdout
        if block.lang == 'pycon':
            return self._RunSession(block)
        return self._RunConsole(block)

    def _RunSession(self, block):
        code = ('import doctest, sys\n'
                'test = doctest.DocTestParser().get_doctest(sys.stdin.read(), {}, "block", None, 0)\n'
                'runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)\n'
                'runner.run(test)\n'
                'sys.exit(1 if runner.failures else 0)\n')
        done = subprocess.run([sys.executable, '-c', code], cwd=self._Folder(), env=self.fEnv, input=block.text,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=kTimeout)
        return '', done.stdout

    def _RunConsole(self, block):
        commands, expected, out = [], [], []
        lines = block.text.rstrip('\n').split('\n')
        i = 0
        while i < len(lines):
            if lines[i].startswith('$ '):
                command = lines[i][2:]
                while command.endswith('\\') and i + 1 < len(lines):
                    i += 1
                    command = command + '\n' + lines[i]
                commands.append(command)
            else:
                expected.append(lines[i])
            i += 1
        for command in commands:
            done = subprocess.run(['bash', '-c', 'cd "$REPO" && ' + command], env=dict(self.fEnv, TMPDIR=self.fShared),
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=kTimeout)
            out.append(done.stdout)
        return '\n'.join(expected) + '\n', ''.join(out)


def Main(argv):
    """Prints what each run block of the pages named prints (all pages
    without names), for writing a page's text blocks."""
    runner = Runner()
    try:
        for page in argv or PAGES:
            for block in Blocks(page):
                if block.lang in kRun:
                    expected, printed = runner.Run(block)
                    mark = 'ok' if Matches(expected, printed) else 'DIFFERS'
                    print('==== %r %s' % (block, mark))
                    print(printed, end='')
    finally:
        runner.cleanup()


if __name__ == '__main__':
    Main(sys.argv[1:])
