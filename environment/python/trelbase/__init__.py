"""Base services of the environment."""
