# Run in duderuro.namefacts' namespace when the module loads.


# A generator: the pieces of the ";"-joined `equivs` that begin with one of
# the prefixes, after a check that any prefix occurs at all.
def MatchingInfo(equivs, *prefixes):
    for prefix in prefixes:
        if prefix in equivs:
            break
    else:
        return
    for piece in equivs.split(';'):
        if piece.startswith(prefixes):
            yield piece
