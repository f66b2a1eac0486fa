"""Lists product code that bypasses the kit's one way of doing a thing:

  argparse   PyArg_Parse* outside the folders allowed to spell argument
             formats (kit::Def, kit::ParseArgs and kit::UnpackTuple do it);
  typetext   a hand PyErr_Format "Expected X, got %.200s" (kit::ExpectType
             and kit::UnexpectedType spell it);
  vtab       `->vtab->` on another module's class: a module calls its own
             classes' tables directly, another module's through that
             module's Imports helpers (declared in its public header).

Product code is every C and C++ file outside tests/ and bench/; a module is
the folder under duderuro/, platform/ or trelbase/ (kit/, tracer/, helpers/
and launchers/ are one each). A slot belongs to the modules whose table
structs (`struct XxxVTable`) declare it or inherit it; `->vtab->Slot` in a
module none of whose tables has Slot, with Slot declared by another module's,
is a call on another module's class. The files each rule leaves alone are
its section of exceptions.txt ("argparse", "typetext", "vtab"), as fnmatch
patterns of paths."""
import argparse
import collections
import fnmatch
import re
import sys

import sources

PRODUCT_EXCLUDED = ("tests/", "bench/")

ARG_PARSE = re.compile(r"(?<![\w.>])PyArg_Parse\w*\s*\(")
# PyErr_Format(<exception>, "Expected ..., got %.200s", ...): the text is read
# from the original source (literals are blanked in the code).
ERR_FORMAT = re.compile(r"\bPyErr_Format\s*\(\s*[\w:]+\s*,\s*((?:\"(?:[^\"\\\n]|\\.)*\"\s*)+)")
TYPE_TEXT = re.compile(r"^Expected\b.*\bgot %\.200s$", re.S)
VTAB_CALL = re.compile(r"->\s*vtab\s*->\s*(\w+)")
VTABLE_STRUCT = re.compile(r"\bstruct\s+(\w+VTable)\s*(?:final\s*)?(?::\s*(?:public\s+)?([\w:]+))?\s*\{")
MEMBER = re.compile(r"\(\s*\*\s*(\w+)\s*\)\s*\(|(\w+)\s*(?:=[^;]*)?;")


def module_of(path):
    """The module a product file belongs to, None for tests and benchmarks."""
    if path.startswith(PRODUCT_EXCLUDED):
        return None
    parts = path.split("/")
    if parts[0] in ("duderuro", "platform", "trelbase") and len(parts) > 2:
        return "/".join(parts[:2])
    return parts[0]


def struct_body(code, start):
    """The text between the brace at start and its match."""
    depth = 0
    for i in range(start, len(code)):
        if code[i] == "{":
            depth += 1
        elif code[i] == "}":
            depth -= 1
            if depth == 0:
                return code[start + 1:i]
    return code[start + 1:]


def vtable_slots(files):
    """module -> set of slot names its table structs declare or inherit."""
    declared = {}  # struct name -> (module, base name, slots)
    for path, code in files.items():
        module = module_of(path)
        if module is None:
            continue
        for m in VTABLE_STRUCT.finditer(code):
            body = struct_body(code, m.end() - 1)
            # Only the struct's own members: nested braces (inline bodies) dropped.
            flat = re.sub(r"\{[^{}]*\}", ";", body)
            slots = {a or b for a, b in MEMBER.findall(flat)} - {"const", "override"}
            base = m.group(2).split("::")[-1] if m.group(2) else None
            declared.setdefault(m.group(1), []).append((module, base, slots))

    def inherited(name, seen=()):
        out = set()
        for _, base, slots in declared.get(name, []):
            out |= slots
            if base and base not in seen:
                out |= inherited(base, seen + (name,))
        return out

    own = collections.defaultdict(set)
    direct = collections.defaultdict(set)
    for name, entries in declared.items():
        for module, _, slots in entries:
            own[module] |= inherited(name)
            direct[module] |= slots
    return own, direct


def scan(texts, allowed):
    """(path, line, rule, text) of each finding; texts maps path -> source,
    allowed maps rule -> path patterns it leaves alone."""
    codes = {p: sources.code_only(t) for p, t in texts.items()}
    own, direct = vtable_slots(codes)
    found = []
    for path, code in sorted(codes.items()):
        module = module_of(path)
        if module is None:
            continue
        if not any(fnmatch.fnmatchcase(path, pat) for pat in allowed.get("argparse", ())):
            for m in ARG_PARSE.finditer(code):
                found.append((path, sources.line_of(code, m.start()), "argparse",
                              m.group(0).rstrip("( \t\n") + " (kit::Def, kit::ParseArgs or kit::UnpackTuple)"))
        if not any(fnmatch.fnmatchcase(path, pat) for pat in allowed.get("typetext", ())):
            text = texts[path]
            for m in re.finditer(r"\bPyErr_Format\b", code):
                lit = ERR_FORMAT.match(text, m.start())
                if not lit:
                    continue
                value = "".join(re.findall(r"\"((?:[^\"\\\n]|\\.)*)\"", lit.group(1)))
                if TYPE_TEXT.match(value):
                    found.append((path, sources.line_of(code, m.start()), "typetext",
                                  'hand "%s" (kit::ExpectType)' % value))
        if any(fnmatch.fnmatchcase(path, pat) for pat in allowed.get("vtab", ())):
            excused = True
        else:
            excused = False
        for m in VTAB_CALL.finditer(code):
            slot = m.group(1)
            if slot in own[module]:
                continue
            owners = sorted(mod for mod, slots in direct.items() if slot in slots and mod != module)
            if owners:
                found.append((path, sources.line_of(code, m.start()), "vtab" if not excused else "vtab-excused",
                              "->vtab->%s on a class of %s (its Imports helpers)" % (slot, ", ".join(owners))))
    return found


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--root", default=sources.ROOT)
    ap.add_argument("--count", action="store_true", help="print only the number of findings of each rule")
    args = ap.parse_args(argv)
    allowed = {rule: sources.exceptions(rule, args.root) for rule in ("argparse", "typetext", "vtab")}
    texts = {p: sources.read(args.root, p) for p in sources.cxx_files(args.root)}
    found = scan(texts, allowed)
    excused = {path for path, _, rule, _ in found if rule == "vtab-excused"}
    found = [f for f in found if f[2] != "vtab-excused"]
    if args.count:
        counts = collections.Counter(rule for _, _, rule, _ in found)
        for rule in ("argparse", "typetext", "vtab"):
            print("%s %d" % (rule, counts[rule]))
        return 1 if found else 0
    for path, line, rule, text in found:
        print("%s:%d: [%s] %s" % (path, line, rule, text))
    for note in sources.stale_notes("vtab", allowed["vtab"], excused):
        print(note)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
