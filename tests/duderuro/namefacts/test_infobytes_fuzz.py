"""Info bytes under a seeded fuzz: records made of mutated info bytes (bytes
dropped, inserted, replaced, cut, bytes that are not UTF-8 among them) answer
every query of the record with a result or a clear exception, never a crash
or SystemError."""
import contextlib
import io
import random
import unittest

from duderuro.namefacts import SingleResolvedInfo
from trelbase.location import CResourceLocation

LOC = CResourceLocation("file:///proj/pkg/mod.py")

SEEDS = [b":dfoo|0|(x, y=1)", b":cA|0|", b"List|0|:", b":tint|0|: 3", b":yList[int]", b":YFoo", b":y().Type[Foo]",
         b":@0 d", b":a0 f", b":Mos.path", b":mf|0|(self)", b":Uf|0|(self)", b":cA|0|.B|1|[int, str]", b":!x",
         b":iA|0|.B|0|:", b":s{a, b}", b":Dg|0|", b"dict[str, List[int]]|0|:"]

QUERIES = ["IsDef", "IsClass", "IsMethod", "IsBoundMethod", "IsUnboundMethod", "IsFunction", "IsDefLineScope",
           "IsInstance", "IsModule", "IsLiteral", "IsTypeHint", "IsPlainEquiv", "IsDecorator", "IsImportInfo",
           "Prefix", "GetImportName", "GetClassNameOfInstance", "GetInstanceName", "GetDefinedScopeName",
           "GetDefinedScope", "GetClassScope", "GetTypeHintBytes", "IsClassHint", "GetInstanceHintFromClassHint",
           "GetPlainEquivBytes", "UnpackSetInfo", "UnpackDecoratorInfo", "HasSubscripts",
           "GetFullyScopedSubscripts", "GetClassAsScopedExpr"]

# What a query may raise for bytes it cannot read.
CLEAR = (TypeError, ValueError, IndexError, KeyError, AssertionError)

ALPHABET = b":|()[]{}.,;' \"*!@0123456789abcABC\xff\xc3"


def Mutated(rng, data):
    data = bytearray(data)
    for _ in range(rng.randrange(1, 4)):
        op, i = rng.randrange(4), rng.randrange(len(data) + 1)
        if op == 0 and data:
            del data[min(i, len(data) - 1)]
        elif op == 1:
            data.insert(i, rng.choice(ALPHABET))
        elif op == 2 and data:
            data[min(i, len(data) - 1)] = rng.choice(ALPHABET)
        else:
            del data[i:]
    return bytes(data)


class InfoBytesFuzz(unittest.TestCase):

    def test_mutated_info_bytes(self):
        rng = random.Random(4040)
        undecodable = 0
        with contextlib.redirect_stdout(io.StringIO()):  # invalid names are reported there
            for _ in range(1500):
                ibytes = Mutated(rng, rng.choice(SEEDS))
                try:
                    record = SingleResolvedInfo(ibytes, LOC, "", None)
                except CLEAR:
                    continue
                for query in QUERIES:
                    with self.subTest(ibytes=ibytes, query=query):
                        try:
                            getattr(record, query)()
                        except UnicodeDecodeError:
                            undecodable += 1
                        except CLEAR:
                            pass
        self.assertGreater(undecodable, 0)  # the fuzz reaches the decoding of parts


if __name__ == "__main__":
    unittest.main()
