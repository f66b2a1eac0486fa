"""Texts of logical lines for messages.

TextFromTokens(logical) rebuilds the text of a line record (a CStmtSpan)
from its tokens: each token stands at its (row, column) of fPositions, rows
relative to the line's first and columns in UTF-8 bytes, with blanks for
the gaps and line breaks between rows. Removed tokens (None) are left out.
"""

__all__ = ['TextFromTokens']


def TextFromTokens(logical):
    toks = logical.fToks
    positions = logical.fPositions
    if toks is None:
        return ''
    if positions is None or len(positions) != len(toks):
        return ' '.join(tok for tok in toks if tok is not None)
    lines = []     # finished rows
    current = []   # pieces of the current row
    width = 0      # UTF-8 length of the current row
    row = None
    for tok, (tok_row, tok_col) in zip(toks, positions):
        if tok is None:
            continue
        if row is None:
            row = tok_row
        while row < tok_row:
            lines.append(''.join(current))
            current, width, row = [], 0, row + 1
        if tok_col > width:
            current.append(' ' * (tok_col - width))
            width = tok_col
        elif current and width > tok_col:
            # Positions that overlap still leave the tokens apart.
            current.append(' ')
            width += 1
        # A token may span rows (a triple-quoted string).
        parts = tok.split('\n')
        current.append(parts[0])
        width += len(parts[0].encode('utf-8', 'surrogatepass'))
        for part in parts[1:]:
            lines.append(''.join(current))
            current, row = [part], row + 1
            width = len(part.encode('utf-8', 'surrogatepass'))
    lines.append(''.join(current))
    return '\n'.join(lines)
