"""Test fakes of the environment's Qt view tools.

Not on the default path: a test that wants Qt present adds tests/support/fakes
to sys.path before the code under test looks for viewtools.
"""
