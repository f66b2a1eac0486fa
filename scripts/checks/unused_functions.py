"""Lists C and C++ functions, templates and aliases of ours that are defined
and never used.

The compiler already fails on unused functions of one file (static or in an
unnamed namespace: -Wall -Werror). This covers the rest: a function defined
in one of our sources whose name appears nowhere else in our code than at its
definitions and declarations, and a class or variable template or an alias
(`using Name = ...`) whose name appears only where it is declared. Overrides,
operators, constructors and destructors are not counted; entry points the
loader or another program finds by name are those of the "unused" section of
exceptions.txt."""
import argparse
import collections
import fnmatch
import re
import sys

import sources

KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "alignof", "decltype", "static_assert",
            "defined", "noexcept", "requires", "operator", "new", "delete", "throw", "case", "else", "do"}

# Words that make a call of what looks like a declaration or a definition.
STATEMENT_WORDS = {"return", "else", "new", "delete", "throw", "case", "co_return", "co_await", "goto"}

# A definition: a return type (or a qualifier) then the name, its parameters,
# trailing qualifiers and the opening brace of the body.
DEFINITION = re.compile(
    r"^[ \t]*(?:template[ \t]*<[^;{}]*>\s*)?"
    r"(?P<head>(?:[\w~][\w:<>,*&~\[\]]*[ \t*&]+)+)"
    r"(?P<name>~?[A-Za-z_]\w*)[ \t]*\((?P<params>[^;{}]*)\)"
    r"(?P<tail>[ \t\w&]*(?:->[^;{}]*)?)\{",
    re.M)
# A declaration without body: the same head, then ";".
DECLARATION = re.compile(
    r"^[ \t]*(?P<head>(?:[\w~][\w:<>,*&~\[\]]*[ \t*&]+)+)(?P<name>[A-Za-z_]\w*)[ \t]*\([^;{}]*\)[ \t\w&]*(?:=[ \t]*\w+)?;",
    re.M)
IDENTIFIER = re.compile(r"\b[A-Za-z_]\w*")
# A class or variable template (its declarations and specialisations too) or
# an alias: the name it declares.
TEMPLATE = re.compile(
    r"^[ \t]*template[ \t]*<[^;{}]*?>\s*(?:(?:struct|class|union)\s+(?P<cls>[A-Za-z_]\w*)\b"
    r"|(?:inline\s+)?(?:constexpr|const)\s+[\w:<>,*& \t]*?\b(?P<var>[A-Za-z_]\w*)\s*=)",
    re.M)
ALIAS = re.compile(r"^[ \t]*(?:template[ \t]*<[^;{}]*?>\s*)?using\s+(?P<name>[A-Za-z_]\w*)\s*=", re.M)


def type_names(code):
    """(position, name) of the templates and aliases a file's code declares."""
    for m in TEMPLATE.finditer(code):
        group = "cls" if m.group("cls") else "var"
        yield m.start(group), m.group(group)
    for m in ALIAS.finditer(code):
        yield m.start("name"), m.group("name")


def definitions(code):
    """(position, name) of the functions a file's code defines."""
    for m in DEFINITION.finditer(code):
        name, head, tail = m.group("name"), m.group("head"), m.group("tail")
        words = set(re.findall(r"\w+", head))
        if name in KEYWORDS or name.startswith("~") or words & STATEMENT_WORDS:
            continue
        if re.search(r"\b(override|final)\b", tail) or "operator" in head:
            continue
        yield m.start("name"), name


def scan(files):
    """The unused functions among files, a dict path -> code: (path, line, name)."""
    uses = collections.Counter()
    defined = collections.defaultdict(list)
    declared = collections.Counter()
    classes = set()
    for path, code in files.items():
        uses.update(m.group(0) for m in IDENTIFIER.finditer(code))
        declared.update(m.group("name") for m in DECLARATION.finditer(code)
                        if not set(re.findall(r"\w+", m.group("head"))) & STATEMENT_WORDS)
        classes.update(re.findall(r"\b(?:struct|class|union)\s+(\w+)", code))
        for pos, name in definitions(code):
            defined[name].append((path, sources.line_of(code, pos)))
    named = collections.defaultdict(list)
    for path, code in files.items():
        for pos, name in type_names(code):
            named[name].append((path, sources.line_of(code, pos)))
    unused = []
    for name, sites in named.items():
        if uses[name] <= len(set(sites)):
            unused.extend((path, line, name) for path, line in sorted(set(sites)))
    for name, sites in defined.items():
        if name in classes:  # a constructor
            continue
        if uses[name] <= len(sites) + declared[name]:
            unused.extend((path, line, name) for path, line in sites)
    return sorted(set(unused))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--root", default=sources.ROOT)
    args = ap.parse_args(argv)
    allowed = sources.exceptions("unused", args.root)
    files = {p: sources.code_only(sources.read(args.root, p)) for p in sources.cxx_files(args.root)}
    unused = scan(files)
    failures = ["%s:%d: %s is defined and never used" % site for site in unused
                if not any(fnmatch.fnmatchcase(site[2], pattern) for pattern in allowed)]
    for f in failures + sources.stale_notes("unused", allowed, {site[2] for site in unused}):
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
