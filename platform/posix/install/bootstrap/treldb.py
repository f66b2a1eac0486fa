"""Stand-in for the debugger's bootstrap script.

dbglaunch runs "<python> [options] treldb.py <script> <arguments>", with
TRELHOME set to the install directory and, for -m, the module name in
TRELDB_NAMEDMODULETORUN. The debugger itself is not part of this tree: this
script imports the debugger stub and runs the user's program as the
interpreter would, so that its output and exit code pass through unchanged.
Works under every interpreter the debugger supports (2.7 and 3.x).
"""
import os
import runpy
import sys


def main():
    home = os.environ.get("TRELHOME") or os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if home not in sys.path:
        sys.path.append(home)
    import treldbstub  # noqa: F401 (the debugger's stub, as for -c)

    module = os.environ.pop("TRELDB_NAMEDMODULETORUN", None)
    if module:
        sys.argv = [module] + sys.argv[1:]
        sys.path[0] = os.getcwd()
        runpy.run_module(module, run_name="__main__", alter_sys=True)
    elif len(sys.argv) > 1:
        del sys.argv[0]
        sys.path[0] = os.path.dirname(os.path.abspath(sys.argv[0]))
        runpy.run_path(sys.argv[0], run_name="__main__")
    else:
        sys.stderr.write("treldb.py: no script or module to run\n")
        sys.exit(2)


if __name__ == "__main__":
    main()
