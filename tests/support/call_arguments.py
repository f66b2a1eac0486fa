"""The literal call arguments of a source: the one-line positional argument
texts of its calls that the runtime reads as a constant or a display and
that ast.literal_eval accepts, with their values."""
import ast
import warnings

DISPLAYS = (ast.Tuple, ast.List, ast.Dict, ast.Set)


def _candidate(node):
    if isinstance(node, (ast.Constant,) + DISPLAYS):
        return True
    return isinstance(node, ast.UnaryOp) and isinstance(node.op, (ast.UAdd, ast.USub)) and \
        isinstance(node.operand, ast.Constant)


def _left_out(text, value):
    """Texts whose type the argument scan defines otherwise: the ellipsis,
    a sign before a parenthesis."""
    if value is Ellipsis:
        return True
    return text[:1] in ('+', '-') and text[1:].lstrip()[:1] == '('


def literal_arguments(tree, source):
    """[(text, value)] of the literal call arguments of a parsed source."""
    out = []
    for node in ast.walk(tree):
        if not isinstance(node, ast.Call):
            continue
        for arg in node.args:
            if not _candidate(arg) or arg.lineno != arg.end_lineno:
                continue
            text = ast.get_source_segment(source, arg)
            if text is None:
                continue
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter('ignore')
                    value = ast.literal_eval(text)
            except (ValueError, TypeError, SyntaxError, MemoryError, RecursionError):
                continue
            if not _left_out(text, value):
                out.append((text, value))
    return out


def type_name(value):
    """The builtin type name the argument scan gives a value."""
    return 'None' if value is None else type(value).__name__
