"""What the nestfacts suites share: locations, keys and records, the running
serializer as GetSerializedData finds it, and the probe of the C level."""
import contextlib

import nfprobe
import singleton
from duderuro import nestfacts as nf
from trelbase import location
from trelbase.objtools import CAttribHolder


def loc(path='/src/a.py'):
    return location.CreateFromUrl('file://' + path)


class SubclassLoc(location.CResourceLocation):
    """A location of a subclass: it may hold more than its URL."""


def subclass_loc(path='/src/sub.py'):
    return SubclassLoc('file://' + path)


def key(for_scope='A', scan=':primary', for_loc=None, scanned_loc=None, scanned_scope=None):
    for_loc = for_loc or loc()
    return nf.CNestFactsKey(for_loc, for_scope, scan, scanned_loc or for_loc,
                            for_scope if scanned_scope is None else scanned_scope)


def record(for_scope='A', scope_ibytes=b'', disk_mtime=2.0, incomplete=False, does_not_exist=False,
           type_equivs=None, domains=None, inst_type_equivs=None, inst_domains=None, **key_args):
    r = nf.CNestFacts(key(for_scope, **key_args), scope_ibytes, disk_mtime, incomplete, does_not_exist)
    if type_equivs is not None:
        r.type_equivs = type_equivs
    r._domains = domains
    r.inst_type_equivs = inst_type_equivs
    r._inst_domains = inst_domains
    return r


@contextlib.contextmanager
def running_serializer(ser=None):
    """The serializer of a stand-in info cache of the registered analysis
    manager, as GetSerializedData reaches it."""
    ser = ser if ser is not None else nf.CNestFactsSerializer()
    singletons = singleton.GetSingletons()
    before = singletons.__dict__.get('fAnalysisMgr')
    singletons.fAnalysisMgr = CAttribHolder(fInfoCache=CAttribHolder(fInfoSerializer=ser))
    try:
        yield ser
    finally:
        if before is None:
            singletons.__dict__.pop('fAnalysisMgr', None)
        else:
            singletons.fAnalysisMgr = before


def read(ser, key, data, disk_mtime=2.0, incomplete=False):
    """ReadNestFacts, the serializer's C-level operation."""
    return nfprobe.ReadNestFacts(ser, key, disk_mtime, incomplete, data)


def fields(r):
    """What the record bytes carry, for comparing records."""
    return (r.scope_ibytes, r.type_equivs, r._domains, r.inst_type_equivs, r._inst_domains, r.does_not_exist)
