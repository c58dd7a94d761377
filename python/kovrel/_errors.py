"""The exception and warning classes of kovrel."""

from __future__ import annotations

import warnings


class KovrelError(ValueError):
    """A refused option or input.

    A ``ValueError``, so that callers that catch ``ValueError`` catch it
    too. ``identifier`` names the refusal as the Octave functions do
    (``"kovrel:lpsd:Jdes"``, ...), for code that needs to tell them apart.
    """

    def __init__(self, message: str, identifier: str = "kovrel:error") -> None:
        super().__init__(message)
        self.identifier = identifier


class KovrelWarning(UserWarning):
    """A warning about a result (a range the plan had to narrow, NaN data, ...).

    ``identifier`` is the Octave warning's identifier, so that
    ``warnings.filterwarnings`` can select one by message while code can
    test the identifier.
    """

    def __init__(self, message: str, identifier: str = "kovrel:warning") -> None:
        super().__init__(message)
        self.identifier = identifier


def warn(identifier: str, message: str, stacklevel: int = 3) -> None:
    warnings.warn(KovrelWarning(message, identifier), stacklevel=stacklevel)
