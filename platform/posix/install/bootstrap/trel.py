"""Stand-in for the environment's bootstrap script.

The environment launchers start the private runtime on this script with
"--utf8-args --use-trelhome <install directory> [--verbose]" and then their
own arguments. The environment itself is not part of this tree: this script
puts the install tree's package folder on the module path and runs the
script named by the first remaining argument, with the rest as its
arguments, or reports where it runs when there is none.
"""
import os
import runpy
import sys


def main(argv):
    args = list(argv[1:])
    home = None
    verbose = False
    while args and args[0] in ("--utf8-args", "--use-trelhome", "--verbose"):
        option = args.pop(0)
        if option == "--use-trelhome" and args:
            home = args.pop(0)
        elif option == "--verbose":
            verbose = True
    if home is None:
        home = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    sys.path.insert(0, os.path.join(home, "python"))
    if verbose:
        print("trel.py: home %s, runtime %s, Python %s" % (home, sys.prefix, sys.version.split()[0]))
    if not args:
        print("Trelnix install tree at %s (the environment itself is not installed here)" % home)
        return 0
    sys.argv = args
    sys.path[0:0] = [os.path.dirname(os.path.abspath(args[0]))]
    runpy.run_path(args[0], run_name="__main__")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
