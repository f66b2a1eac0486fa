"""The files the layout checks read: C and C++ sources and Python tests of the
repository (tracked, or new and not ignored), and a C/C++ reader that drops
comments and literals so only code is searched."""
import os
import re
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CXX_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".h.in")


def repo_files(root=ROOT):
    """Paths relative to root: tracked files and new files git does not ignore."""
    out = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=root,
                         capture_output=True, check=True).stdout.decode("utf-8", "surrogateescape")
    return sorted(p for p in set(out.split("\0")) if p and os.path.isfile(os.path.join(root, p)))


def cxx_files(root=ROOT):
    return [p for p in repo_files(root) if p.endswith(CXX_SUFFIXES)]


def read(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="surrogateescape") as f:
        return f.read()


_RAW_OPEN = re.compile(r'(?:u8|[uUL])?R"([^()\\\s]{0,16})\(')


def code_only(text):
    """The text with comments, string and character literals and #include lines
    blanked (newlines kept, so line numbers stay)."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start:
            m = re.match(r"[ \t]*#[ \t]*include\b[^\n]*", text[i:])
            if m:
                out.append(" " * len(m.group(0)))
                i += len(m.group(0))
                line_start = False
                continue
        if c == "\n":
            out.append(c)
            i += 1
            line_start = True
            continue
        line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        m = _RAW_OPEN.match(text, i)
        if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + m.group(1) + '"'
            j = text.find(close, m.end())
            j = n if j < 0 else j + len(close)
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:j]))
            i = j
            continue
        if c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator: 1'000
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * max(0, j - i - 2) + (c if j - i >= 2 else ""))
            i = j
            continue
        out.append(c)
        i += 1
    return "".join(out)


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


def exceptions(check, root=ROOT):
    """The names (fnmatch patterns) excused from one check, each with its
    reason. exceptions.txt holds sections "[check] reason" followed by one name
    per line; a section without a reason is refused."""
    names = {}
    path = os.path.join(root, "scripts", "checks", "exceptions.txt")
    section, reason = None, None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            m = re.match(r"\[([\w-]+)\]\s*(.*)$", line)
            if m:
                section, reason = m.group(1), m.group(2).strip()
                if not reason:
                    raise SystemExit("%s:%d: a section needs its reason: [check] reason" % (path, number))
            elif section is None or len(line.split()) != 1:
                raise SystemExit("%s:%d: expected one name under a [check] reason line" % (path, number))
            elif section == check:
                names[line] = reason
    return names


def stale_notes(check, allowed, seen):
    """Notes (not failures) for the exact names of a check's exceptions that
    matched nothing: the name went, and its line can go too."""
    return ["note: scripts/checks/exceptions.txt excuses %s from %s, which no longer needs it" % (name, check)
            for name in sorted(allowed) if not any(c in name for c in "*?[") and name not in seen]
