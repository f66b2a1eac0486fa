"""Stand-in for the debugger stub that dbglaunch imports before a -c command.

The debugger is not part of this tree; importing this module only records
that the stub was loaded.
"""
loaded = True
