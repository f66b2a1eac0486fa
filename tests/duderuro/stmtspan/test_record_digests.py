"""The records of a sample of the standard library, every field of every
record (sub-expression lines included) with the type of each value, reduced
to one digest per group of files. The expected digests were taken before the
record builder was tuned for speed, so a faster builder must make the very
same records."""
import hashlib
import os
import unittest

from duderuro import stmtspan as ss
from stmtspan_support import INFO_FIELDS, RECORD_FIELDS, stdlib_files

EVERY = 9   # every ninth file of the library
GROUPS = 6

EXPECTED = {
    0: 'd3e07118bd0a3acc6b1f2328beecea1e77d03bc0c57417b50df500fe344400f9',
    1: '4a3f62e90b7864209a4793540ad1adfb7cd2cf316943cba878a8955da676da16',
    2: '34a9423437d7297c9ff0e067d4722aa59b1028300f1f41a9157e1694ae7c98fc',
    3: 'f5a728215cd7dc4a46eed45eca2a5c0474664959ff1be6e039cb80e735fece23',
    4: 'd39f1301a10ceeede03aa39b8a80fcd7a75795ea3e34005004091c49dae62326',
    5: '06374a83085966888b4457a657266aa34e25a98d6fc0c2e6490836b864050d33',
}


def sample_files():
    root = os.path.dirname(os.__file__)
    return [(os.path.relpath(p, root), p) for p in stdlib_files()[::EVERY]]


def feed(h, value):
    """Every field of value, typed, into h."""
    kind = type(value)
    h.update(kind.__name__.encode() + b'(')
    if kind is ss.CStmtSpan:
        for name in RECORD_FIELDS:
            feed(h, getattr(value, name))
    elif kind.__name__ == '_CEmbeddedExpInfo':
        for name in INFO_FIELDS:
            feed(h, getattr(value, name))
    elif kind in (tuple, list):
        for item in value:
            feed(h, item)
    else:
        h.update(repr(value).encode())
    h.update(b')')


def group_digests():
    """{group index: (digest, files)} of the sample."""
    hashes = {}
    files = sample_files()
    for i, (rel, path) in enumerate(files):
        with open(path, 'rb') as f:
            raw = f.read()
        try:
            text = raw.decode('utf-8')
        except UnicodeDecodeError:
            continue
        h = hashes.setdefault(i % GROUPS, hashlib.sha256())
        h.update(rel.encode() + b'\0')
        feed(h, ss.LogicalsForText(text, 1))
    return {g: h.hexdigest() for g, h in hashes.items()}


class RecordDigestTest(unittest.TestCase):

    def test_records_match_the_expected_digests(self):
        got = group_digests()
        self.assertEqual(len(got), GROUPS)
        for group, digest in sorted(got.items()):
            with self.subTest(group=group):
                self.assertEqual(digest, EXPECTED[group])

    def test_digest_sees_every_field(self):
        # A change of value or type in any one field changes the digest.
        rec = ss.LogicalsForText('x = f"{a!r}"  # c\n', 1)[0]
        def digest(changed=None):
            h = hashlib.sha256()
            for field in RECORD_FIELDS:
                v = getattr(rec, field)
                feed(h, list(v) if field == changed else v)
            return h.hexdigest()
        for name in ('fToks', 'fPositions', 'fEndPosition'):
            with self.subTest(field=name):
                self.assertNotEqual(digest(), digest(name))

if __name__ == '__main__':
    print(group_digests())
