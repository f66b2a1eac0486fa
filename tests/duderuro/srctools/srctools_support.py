"""Loads duderuro.namefacts for the srctools tests: the real module when the
package tree has it, else the test module built beside these tests (it has
only NonNestedFind, which srctools calls by name)."""
import glob
import importlib
import importlib.util
import os
import sys

import duderuro


def load_namefacts():
    try:
        return importlib.import_module("duderuro.namefacts")
    except ImportError:
        pass
    build_root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(duderuro.__file__))))
    pattern = os.path.join(build_root, "tests", "duderuro", "srctools", "support", "namefacts*.so")
    found = glob.glob(pattern)
    if not found:
        raise ImportError("no duderuro.namefacts and no test module at " + pattern)
    spec = importlib.util.spec_from_file_location("duderuro.namefacts", found[0])
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return sys.modules["duderuro.namefacts"]
