"""Single-scope primary scans of every scope of the standard library, each
scanner made from the scope-body finder's item of its scope, against a
plain-Python scanner written here that files the same pairs into the same
final values, in one run with the sides interleaved round by round.

The line records are made, named and analysed before the clock starts, and
the finder's items are taken beforehand too, so both sides only read the
lines' pairs, file them and finalise the tables. The first round checks
that both sides give every scope the same values.

Run by hand, from the repository root:

    PYTHONPATH=build/python:environment/python /root/.pyenv/versions/3.12.1/bin/python3.12 \\
        bench/duderuro/nestwalker/bench_primaryscan.py [--root DIR] [--rounds N]

Each round prints both times and the ratio (Python time / native time); the
run ends with the median ratio, said to meet or miss the target of at least
2x.
"""
import argparse
import os
import sys
import time

from duderuro import manager, nestfacts, sitememo, treeprobe
from duderuro import namefacts as nf
from duderuro import nestwalker as nw
from duderuro import stmtspan as ss
from duderuro import suitestash as st
from trelbase import location

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from benchlib import interleaved, median_ratio, source_files  # noqa: E402

# The plain-Python form's time over the native scanner's, at least.
kTarget = 2.0
kClassDef, kFunctionDef, kComment = 'class definition', 'function definition', 'comment'
kImports = ('import', 'from import')
STANDARD = (('__name__', b'str'), ('__builtins__', b'dict'), ('__doc__', b'str'), ('__file__', b'str'),
            ('__package__', b'str'))


def kind(ibytes):
    return chr(ibytes[1]) if len(ibytes) >= 2 and ibytes[0] == 58 else '!'


def as_str(name):
    return name.decode('utf-8') if isinstance(name, bytes) else name


def dotted_name(line):
    parts = []
    for t in line.fToks:
        if t and (t[0].isalpha() or t[0] == '_') or t == '.':
            parts.append(t)
        elif t != '@':
            break
    return ''.join(parts) or None


class PyScanner:
    """The single-scope primary scan in plain Python over a finder item
    whose lines are analysed: the defining line, the body lines, the
    descriptions of nested definitions and the finalisation."""

    def __init__(self, loc, lines):
        self.loc = loc
        self.scope_name, self.scope_def, self.body, self.decorators, self.cls_def = lines
        self.te, self.inst, self.domains = {}, {}, {}
        self.first_set, self.first_get, self.first_attr, self.first_hint, self.inst_first_hint = {}, {}, {}, {}, {}
        self.self_dot = None
        self.index = 0

    def add(self, d, name, equiv):
        i = name.find('[')
        if i >= 0:
            j = nf.NonNestedFind(name, ']', i + 1)
            if j != len(name) - 1:
                return
            if j > i + 1:
                self.add(d, name[:i] + '[]', equiv)
        old = d.get(name)
        if old is None:
            d[name] = equiv
        elif isinstance(old, bytes):
            d[name] = {old, equiv}
        else:
            old.add(equiv)

    def first(self, name, d):
        name = as_str(name)
        if name not in d:
            d[name] = str(self.index).encode()

    def process(self, name, ibytes, digits):
        k = kind(ibytes)
        info = ibytes + b' :L' + digits
        if k == 'y':
            self.first(name, self.first_hint)
        self.add(self.te, name, info)
        if self.self_dot is not None and name.startswith(self.self_dot):
            rest = name[len(self.self_dot):]
            if '.' not in rest:
                inst_info = nf.PrefixWithLocationAndScope(info, None, self.scope_name)
                if k == 'y':
                    self.first(rest, self.inst_first_hint)
                self.add(self.inst, rest, inst_info)

    def scan_def_line(self):
        d = self.scope_def
        if d is None:
            return
        static = cls_method = False
        for i, line in enumerate(self.decorators):
            name = dotted_name(line)
            if name is not None:
                self.add(self.te, '', nf.BuildDecoratorInfo(i, name))
                static = static or name == 'staticmethod'
                cls_method = cls_method or name == 'classmethod'
        if d.fType == kFunctionDef:
            parent, def_line = nf.ParentScopeName(self.scope_name), nf.DefLineScope(self.scope_name)
            if self.cls_def is not None and d.fLocalScopeName.startswith('__new__|'):
                cls_method = True
            first = None
            for k, (name, info) in enumerate(d.fArgTypeEquivs or ()):
                name = as_str(name)
                kk = kind(info)
                if kk == 'n':
                    first = name if first is None else first
                    self.add(self.domains, name, b'argument')
                    self.add(self.te, name, nf.BuildArgInfo(k, None))
                    self.first_set[name] = '-1'
                elif kk == 'y':
                    self.add(self.te, name, nf.PrefixWithLocationAndScope(info, None, def_line))
                elif kk == '!':
                    self.add(self.te, name, nf.PrefixWithLocationAndScope(info, None, parent))
                else:
                    self.add(self.te, name, info)
            if self.cls_def is not None and first is not None and not static:
                if cls_method:
                    c = self.cls_def
                    self.add(self.te, first, nf.JoinTwoScopeNames(c.fScopeName, c.fLocalScopeName).encode())
                else:
                    self.self_dot = first + '.'
                    self.add(self.te, self.self_dot, b':l')
        elif d.fType == kClassDef:
            self.add(self.te, 'return', b':i')
            for name, info in d.fArgTypeEquivs or ():
                self.add(self.te, as_str(name), info)

    def hints(self, line, body0):
        hints = {}
        if line.fType != kFunctionDef or line.fArgTypeEquivs is None:
            return hints
        for name, info in line.fArgTypeEquivs:
            if kind(info) == 'y':
                hints[as_str(name)] = nf.packedops.UnpackTypeHint(info)
        if body0 is not None and body0.fType == kComment and body0.fTypeEquivs is not None:
            params = [as_str(n) for n, i in line.fArgTypeEquivs if kind(i) == 'n']
            for name, info in body0.fTypeEquivs:
                if kind(info) != 'y':
                    continue
                if nf.IsIndexedArgName(name):
                    pos, callable_name = nf.UnpackArgInfo(name)
                    if callable_name is None and 0 <= pos < len(params):
                        hints[params[pos]] = nf.packedops.UnpackTypeHint(info)
                elif name == b'return':
                    hints['return'] = nf.packedops.UnpackTypeHint(info)
        return hints

    def args_with_hints(self, toks, lpar, rpar, hints):
        parts, prev, level = ['('], toks[lpar], 0
        for i in range(lpar + 1, rpar):
            tok = toks[i]
            parts.append(tok)
            if level == 0 and prev in ('(', ','):
                hint = hints.get(tok)
                if hint is not None and not (i + 1 < len(toks) and toks[i + 1] == ':'):
                    parts += [':', hint]
            if tok in ('(', '[', '{'):
                level += 1
            elif tok in (')', ']', '}'):
                level -= 1
            prev = tok
        parts.append(')')
        return as_str(nf.JoinTokens(parts))

    def describe(self, line, full_name, in_cls, decorators, body0):
        toks = list(line.fToks)
        n = len(toks)
        type_params, args, ret, hints, opening, closing = None, '()', None, None, -1, -1
        if n >= 4:
            if toks[2] == '(':
                opening = 2
            elif toks[2] == '[':
                end = nf.FindNestingEnd(toks, 2)
                if 0 < end < n and toks[end] == ']':
                    type_params = as_str(nf.JoinTokens(toks[2:end + 1]))
                    if end + 1 < n and toks[end + 1] == '(':
                        opening = end + 1
        is_def = line.fType == kFunctionDef
        if 1 <= opening < n:
            closing = nf.FindNestingEnd(toks, opening)
            if 0 <= closing < n and toks[closing] == ')':
                hints = self.hints(line, body0) if is_def else None
                if hints:
                    args = self.args_with_hints(toks, opening, closing, hints)
                else:
                    args = as_str(nf.JoinTokens(toks[opening:closing + 1]))
        if is_def:
            if closing != -1 and closing + 1 < n and toks[closing + 1] == '->':
                colon = nf.FindNonNestedTokenInList(toks, ':', closing + 2)
                if 0 <= colon < n:
                    ret = as_str(nf.JoinTokens(toks[closing + 2:colon]))
            elif hints is not None:
                ret = hints.get('return')
            names = [x for x in (dotted_name(d) for d in reversed(decorators)) if x is not None]
            return nf.BuildDefInfoStr(b':U' if in_cls else b':d', full_name, type_params, args, ret, names)
        return nf.BuildClassInfo(full_name, type_params, args)

    def scan_nested_def(self, line, i):
        local = line.fLocalScopeName
        if local is None:
            return
        name = nf.SplitScopeNameFromSuffixes(local)[0]
        full = local if not self.scope_name else nf.JoinTwoScopeNames(self.scope_name, local)
        self.first(name, self.first_set)
        decorators = nw.FindDecoratorLogicals(i, self.body)
        in_cls = self.scope_def is not None and self.scope_def.fType == kClassDef
        self.add(self.te, name, self.describe(line, full, in_cls, decorators, None))

    def scan_body(self, end_time):
        for i, line in enumerate(self.body):
            self.index = i
            digits = str(i).encode()
            ltype = line.fType
            if ltype in (kFunctionDef, kClassDef):
                self.scan_nested_def(line, i)
            elif ltype in kImports and line.fTypeEquivs is not None:
                for name, ibytes in line.fTypeEquivs:
                    if ibytes == b':n' and as_str(name) != '*':
                        self.add(self.domains, as_str(name), b'imported')
            for name, ibytes in line.fTypeEquivs or ():
                name = as_str(name)
                k = kind(ibytes)
                if k == 'g':
                    self.first(name, self.first_get)
                elif k == 'n':
                    if self.self_dot is not None and name.startswith(self.self_dot):
                        attr = name[len(self.self_dot):]
                        if '.' not in attr:
                            self.first(attr, self.first_attr)
                    else:
                        self.first(name, self.first_set)
                else:
                    self.process(name, ibytes, digits)
            if time.time() >= end_time:
                raise RuntimeError('out of time')
        self.index = len(self.body)

    @staticmethod
    def finalize(d, defined, used, hinted):
        for name in list(d):
            v = d[name]
            if not isinstance(v, bytes):
                v = b';'.join(sorted(v))
            for table, prefix in ((defined, b':n'), (used, b':g'), (hinted, b':H')):
                if table is not None and name in table:
                    w = table.pop(name)
                    v += b';' + prefix + (w if isinstance(w, bytes) else str(w).encode())
            d[name] = v
        for table, prefix in ((defined, b':n'), (used, b':g'), (hinted, b':H')):
            for name, w in (table or {}).items():
                term = prefix + str(int(w)).encode()
                old = d.get(name)
                d[name] = term if old is None else old + b';' + term

    def own_description(self):
        d = self.scope_def
        if not self.scope_name or not d.fLocalScopeName:
            return b''
        body0 = self.body[0] if self.body else None
        return self.describe(d, self.scope_name, self.cls_def is not None, self.decorators, body0)

    def run(self, scan_name, end_time=1e300):
        self.scan_def_line()
        self.scan_body(end_time)
        if self.scope_name == '':
            for name, type_name in STANDARD:
                if name not in self.first_set:
                    self.first_attr[name] = -1
                    self.add(self.te, name, nf.BuildLiteralInfo(type_name, None))
        self.finalize(self.te, self.first_set, self.first_get, self.first_hint)
        self.finalize(self.inst, self.first_attr, None, self.inst_first_hint)
        self.finalize(self.domains, None, None, None)
        key = nestfacts.CNestFactsKey(self.loc, self.scope_name, scan_name, self.loc, self.scope_name)
        info = nestfacts.CNestFacts(key, self.own_description(), 0.0, False)
        info.type_equivs, info.inst_type_equivs = self.te, self.inst
        if self.domains:
            info._domains = self.domains
        info.FinishedBuilding()
        return info


def prepare(root):
    """[(location, [(finder item, its lines)])] with every line analysed; the
    lines of an item (scope name, defining line, body, decorator lines,
    containing class line) are read through a scanner made for it."""
    analyzer = treeprobe.CPGenAnalyzerImpl(tuple(sys.version_info[:3]))
    files, keep = [], []
    for path in source_files(root):
        try:
            with open(path, encoding='utf-8') as f:
                text = f.read()
            compile(text, path, 'exec', dont_inherit=True, flags=0x400)
        except (UnicodeDecodeError, SyntaxError, ValueError):
            continue
        lst = ss.LogicalsForText(text, 1)
        changes = st.CChangeFinder(lst)
        changes.FindChanges(list(lst), [])
        changes.destroy()
        for line in lst:
            analyzer.AnalyzeSingleLogical(line, nw.IsAsyncDef(line))
        finder = nw._CScopeBodyFinder(lst, -1, False)
        finder.ProcessUntilEnd()
        keep.append(finder)
        loc = location.CreateFromName(path)
        pairs = []
        for item in finder.fCompletedScopeList:
            s = nw.CSingleScopePrimaryScanner(loc, item.scope_name, None, None, item)
            pairs.append((item, (s.fScopeName, s.fScopeDef, s.fBody, s.fDecoratorLogicals, s.fContainingClassDef)))
            s.destroy()
        files.append((loc, pairs))
    return files, keep


def scan_native(files):
    start = time.perf_counter()
    out = []
    for loc, pairs in files:
        pfi = nw._CPerFileInfo(loc)
        for item, _ in pairs:
            s = nw.CSingleScopePrimaryScanner(loc, item.scope_name, None, pfi, item)
            s.Scan(1e300)
            out.append(s.fInfo)
            s.destroy()
        pfi.destroy()
    return time.perf_counter() - start, out


def scan_python(files, scan_name):
    start = time.perf_counter()
    out = []
    for loc, pairs in files:
        for _, lines in pairs:
            out.append(PyScanner(loc, lines).run(scan_name))
    return time.perf_counter() - start, out


def values(info):
    return info.scope_ibytes, info.type_equivs, info.inst_type_equivs, info._domains


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', default=os.path.dirname(os.__file__))
    parser.add_argument('--rounds', type=int, default=5)
    args = parser.parse_args()

    mgr = manager.InstallEnvironment()
    mgr.fLocCache = sitememo.CSiteMemo(mgr)
    mgr.fInfoCache = nestfacts.CInfoCacheImpl(mgr, mgr.fLocCache)
    files, keep = prepare(args.root)
    scopes = sum(len(pairs) for _, pairs in files)
    lines = sum(len(lines[2]) for _, pairs in files for _, lines in pairs)
    print('%d files, %d scopes, %d body lines' % (len(files), scopes, lines))

    scan_name = mgr.fPrimaryScanName
    results = interleaved([('native', lambda: scan_native(files)),
                           ('python', lambda: scan_python(files, scan_name))], args.rounds)
    ours, theirs = results['native'][0][1], results['python'][0][1]
    differ = [k for k, (a, b) in enumerate(zip(ours, theirs)) if values(a) != values(b)]
    assert len(ours) == len(theirs) and not differ, 'values differ for %d scopes' % len(differ)
    for k, (a, b) in enumerate(zip(results['native'], results['python'])):
        print('round %d: native %.3f s, plain Python %.3f s: %.1fx' % (k + 1, a[0], b[0], b[0] / a[0]))
    ratio = median_ratio([t for t, _ in results['python']], [t for t, _ in results['native']])
    print('single-scope primary scan vs plain Python: median %.1fx; target at least %.1fx %s' %
          (ratio, kTarget, 'met' if ratio >= kTarget else 'MISSED'))
    for finder in keep:
        finder.destroy()
    manager.RemoveEnvironment()


if __name__ == '__main__':
    main()
