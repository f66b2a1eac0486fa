"""Names the standard library's stubs define under a test of sys.platform,
through the example script's set-up, against the runtime: a name defined
for this platform answers its class, one defined only for another platform
(which the runtime lacks) answers nothing."""

import sys
import unittest

from example_support import SampleAnswersCase, instance_classes

SAMPLE = '''\
import sys

abi = sys.abiflags
handle = sys.dllhandle
version = sys.getwindowsversion()
'''


@unittest.skipIf(sys.platform == 'win32', 'the names are those of another platform than win32')
class PlatformAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('abi', 'handle', 'version')

    def test_only_the_names_of_this_platform_answer(self):
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        answers = self.out.types()
        said, values, reason = answers[('abi', 'sample.py', self.last)]
        self.assertEqual(instance_classes(values), {type(sys.abiflags).__name__}, values)
        for name, attribute in (('handle', 'dllhandle'), ('version', 'getwindowsversion')):
            with self.subTest(name=name):
                self.assertFalse(hasattr(sys, attribute))
                said, values, reason = answers[(name, 'sample.py', self.last)]
                self.assertEqual((said, values), ('type unknown', []))


if __name__ == '__main__':
    unittest.main()
