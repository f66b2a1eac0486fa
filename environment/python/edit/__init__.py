"""The environment's editors, as far as the analysis uses them."""
