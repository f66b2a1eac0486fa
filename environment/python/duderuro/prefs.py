"""The environment's preferences, as far as the analysis reads them.

kAnalyzeFunctionCalls names the preference that turns on the scan of call
sites; CPrefMgr holds the values by key (prefs[key], prefs[key] = value),
each key starting at its default."""

__all__ = ['CPrefMgr', 'kAnalyzeFunctionCalls']

kAnalyzeFunctionCalls = 'analyze-function-calls'

_kDefaults = {kAnalyzeFunctionCalls: False}


class CPrefMgr:
    """The preference values by key; an unknown key raises KeyError."""

    def __init__(self, **values):
        self._fValues = dict(_kDefaults)
        for key, value in values.items():
            self[key.replace('_', '-')] = value

    def __getitem__(self, key):
        return self._fValues[key]

    def __setitem__(self, key, value):
        if key not in _kDefaults:
            raise KeyError(key)
        self._fValues[key] = value
