"""Writer for the fact vault's crash tests: saves one file's records per
round into the database named by argv[1], forever, and prints the round's
number once its save has returned True. The tests kill it mid-run. With
argv[2] "parts" it saves one file under a new time each round, its long
values written in parts over bursts of one part each."""

import hashlib
import sys

kPrimary = ':primary'


def Url(i):
    return 'file:///crash/f%d.py' % i


def MTime(i):
    return 1700000000.0 + i / 8.0


def Payload(i, j):
    """Deterministic bytes of record j of round i; every seventh is large."""
    block = hashlib.sha256(b'%d/%d' % (i, j)).digest()
    return block * (2000 if (i + j) % 7 == 0 else 1 + (i * 5 + j) % 40)


def Seen(loc, i, j):
    """The scopes seen of record j of round i: none, or the file itself and
    a file it depends on."""
    if j == 0:
        return None
    from trelbase import location
    dep = location.CreateFromUrl('file:///crash/dep%d.py' % ((i + j) % 5))
    return {(loc, 'S%d' % j): MTime(i), (dep, '*'): MTime(i) - j}


def Records(loc, i):
    return [(loc, 'S%d' % j, kPrimary, loc, 'S%d' % j, Seen(loc, i, j), b':cS%d' % j, b'', Payload(i, j), -1)
            for j in range(3)]


def main(db_path):
    from trelbase import location
    from duderuro.factvault import CFactVault
    vault = CFactVault(db_path)
    i = 0
    while True:
        loc = location.CreateFromUrl(Url(i))
        if vault.SaveDataForFile(loc, Records(loc, i), kPrimary, MTime(i)):
            sys.stdout.write('%d\n' % i)
            sys.stdout.flush()
        i += 1


kPartsLoc = 'file:///crash/long.py'
kPartBytes = 4096


def LongRecords(loc, i):
    """Records of round i of the parts writer: two values of a few parts."""
    return [(loc, 'L%d' % j, kPrimary, loc, 'L%d' % j, None, b'', b'', Payload(i, j) * 9, -1) for j in range(2)] + [
        (loc, 'S', kPrimary, loc, 'S', None, b'', b'', b'short %d' % i, -1)]


def main_parts(db_path):
    from trelbase import location
    from duderuro import factvault
    factvault.kPartBytes = kPartBytes
    vault = factvault.CFactVault(db_path)
    loc = location.CreateFromUrl(kPartsLoc)
    i = 0
    while True:
        saved = False
        while not saved:
            if not vault.BeginWriteBurst():
                continue
            vault.SaveLongValuesInParts()
            saved = vault.SaveDataForFile(loc, LongRecords(loc, i), kPrimary, MTime(i))
            vault.EndWriteBurst()
        sys.stdout.write('%d\n' % i)
        sys.stdout.flush()
        i += 1


if __name__ == '__main__':
    if sys.argv[2:] == ['parts']:
        main_parts(sys.argv[1])
    else:
        main(sys.argv[1])
