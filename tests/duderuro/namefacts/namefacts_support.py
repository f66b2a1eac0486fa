"""What the namefacts suites share: a sample of the standard library with
the scope paths symtable finds in it, and the table of the module's kind
prefixes and other constants."""
import os
import sysconfig

SAMPLE = ["inspect.py", "typing.py", "dataclasses.py", "functools.py", "argparse.py", "enum.py", "subprocess.py",
          "collections/__init__.py", "asyncio/tasks.py", "email/_header_value_parser.py", "pathlib.py", "ast.py"]


def sample_sources(names=SAMPLE):
    """(name, text) of the standard-library files named (paths relative to
    the library) that exist."""
    stdlib = sysconfig.get_paths()["stdlib"]
    for name in names:
        path = os.path.join(stdlib, name)
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                yield name, f.read()


def scope_paths(table, path=(), typed=False):
    """Every nested scope as its tuple of names (identifiers only); with
    `typed`, as (names, symtable type of the scope)."""
    for child in table.get_children():
        name = child.get_name()
        if not name.isidentifier():
            continue  # comprehension and annotation scopes have no scope name of their own
        yield (path + (name,), child.get_type()) if typed else path + (name,)
        yield from scope_paths(child, path + (name,), typed)


KINDS = "ngHoGhpfA@suBTbtay!OmUdcliMYICPEDLXN"
KIND_NAMES = [
    "Set", "Get", "SetTypeHint", "Nonlocal", "Global", "WithinExpr", "Import", "FromImport", "ImportAsName",
    "Decorator", "SpecificScope", "SpecificUrl", "BuiltinModule", "TypingModule", "BuiltinClass", "TypedLiteral",
    "Arg", "TypeHint", "PlainEquiv", "ExpressionEquiv", "Method", "UnboundMethod", "Function", "Class", "Self",
    "Instance", "Module", "InferredTypeHint", "Conditional", "Called", "TypeParameter", "GenericTypeAlias",
    "DefLineScope", "LogicalIndex", "DiscardCallResultStatement", "SetTrailers",
]
OTHER_CONSTANTS = {
    "kClassInstanceSuffix": b":", "kSpecificScopePrefixStr": ":s", "kSpecificUrlPrefixStr": ":u",
    "kIterationSubscript": b"[]", "kTypingModuleSymbol": b"()", "kTypingModuleSymbolDot": b"().",
    "kTypingModuleSymbolDotAny": b"().Any", "kTypingModuleSymbolStr": "()", "kTypingModuleSymbolDotAnyStr": "().Any",
    "kTypingModuleSymbolDotStr": "().", "kSelfTypeVarName": ":l", "kUnknownLogicalIndex": -10, "kPrefixLen": 2,
    "kScopeIndexSep": "|", "kModuleScopeName": "", "kWildcardScope": "*", "kDefLineScopeName": "<def>",
    "_kDotLineScopeName": ".<def>",
    # Python level only:
    "kArgPrefixStr": ":a", "kIterationSubscriptStr": "[]", "kPackageDirScope": "<dir>", "kAugAssignPrefix": b":W",
    "kAugAssignKind": 87, "kClassInstanceSuffixAsStr": ":", "kScopeNameSep": ".",
}


def prefix_name(name):
    return "kPlainEquivSpec" if name == "PlainEquiv" else "k%sPrefix" % name
