"""A tiny 'template language' for the sub-language hook tests: render()
starts it, each step() call runs one template line (2.7-compatible)."""
import sublang_impl


def render(lines, inside=None):
    out = []
    for n in lines:
        out.append(step(n))  # L:render_loop
    if inside:
        inside()
    return out


def step(lineno):
    return sublang_impl.expand(lineno)  # L:step
