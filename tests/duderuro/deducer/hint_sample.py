"""Annotated module-level functions of library modules and an engine over
the records of their text (with small hand-written builtins and typing
stubs and the environment's own typing support), for the hint oracle and
its benchmark. A parameter is sampled when `typing.get_type_hints` of its
function succeeds, its hint is a plain class or a Union of plain classes,
and its annotation text names only classes of the builtins stub and None,
joined with "|" (so that the text resolves within the records loaded)."""
import ast
import inspect
import os
import types
import typing

from library_support import BUILTINS_STUB, STUB_CLASSES, add_module_sources

MODULES = ('tomllib._parser', 'textwrap', 'shlex', 'fnmatch', 'graphlib', 'ipaddress', 'zipfile', 'tarfile',
           'statistics', 'fractions', 'colorsys', 'secrets', 'shutil', 'inspect', 'pathlib', 'tempfile', 'gettext',
           'argparse', 'calendar', 'dataclasses', 'functools', 'email.utils', 'urllib.parse', 'json.decoder')

TYPING_STUB = '''\
class Any: pass
'''


def plain_classes(hint):
    """The classes a hint admits when it is a class or a Union of classes."""
    if isinstance(hint, type):
        return {hint}
    if typing.get_origin(hint) in (typing.Union, types.UnionType):
        members = typing.get_args(hint)
        if all(isinstance(m, type) for m in members):
            return set(members)
    return None


def stub_names_only(annotation):
    for node in ast.walk(annotation):
        if isinstance(node, ast.Name):
            if node.id not in STUB_CLASSES and node.id != 'None':
                return False
        elif isinstance(node, ast.Constant):
            if node.value is not None:
                return False
        elif not isinstance(node, (ast.BinOp, ast.BitOr, ast.Load)):
            return False
    return True


class HintSample:
    """`functions`: (module, loc, def name, function); `params`: (loc, def
    name, annotation text, classes) for the sampled parameters."""

    def __init__(self):
        import dcprobe
        from deducer_support import EngineEnvironment
        from duderuro import hintreason, manager, reasonnotes
        from source_records import SourceRecords

        self.recs = SourceRecords()
        self.env = env = EngineEnvironment(info_cache=self.recs.cache)
        dcprobe.RestoreSlots()
        support = hintreason.CTypingGenericSupport(env.engine, env.manager)
        dcprobe.SetField(env.engine, '_fTypingSupportImpl', support)
        dcprobe.SetField(env.engine, '_fTypingGenericSupport', support)
        dcprobe.SetField(env.engine, '_fDetailsStore', reasonnotes._CDetailsStoreImpl(env.engine, support))
        self.factory = manager.CAnalysisFactory([os.path.dirname(os.__file__)])
        env.manager.fAnalysisFactory = self.factory
        self.recs.add_source(env.builtins_loc, BUILTINS_STUB)
        self.recs.add_source(env.typing_loc, TYPING_STUB)
        self.functions, self.params = [], []
        for module, loc, text, tree in add_module_sources(self.recs, MODULES):
            for node in tree.body:
                self._add_function(module, loc, text, node)

    def _add_function(self, module, loc, text, node):
        if not isinstance(node, ast.FunctionDef):
            return
        func = getattr(module, node.name, None)
        if not inspect.isfunction(func) or func.__qualname__ != node.name:
            return
        try:
            hints = typing.get_type_hints(func)
        except Exception:  # the runtime cannot evaluate some annotation
            return
        sampled = False
        for arg in node.args.posonlyargs + node.args.args + node.args.kwonlyargs:
            if arg.annotation is None or arg.arg not in hints:
                continue
            classes = plain_classes(hints[arg.arg])
            if classes is None or not stub_names_only(arg.annotation):
                continue
            self.params.append((loc, node.name, ast.get_source_segment(text, arg.annotation), classes))
            sampled = True
        if sampled:
            self.functions.append((module, loc, node.name, func))

    def hint_term(self, loc, def_name, text):
        from duderuro import namefacts as nf
        return nf.FullyScopedName(loc, nf.DefLineScope(def_name + '|0|'), text, True)

    def close(self):
        self.factory.destroy()
        self.env.close()
