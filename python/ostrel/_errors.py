"""Exceptions of the ostrel package, mapped from the plug-ins' error identifiers.

Every error the plug-ins raise carries an identifier ``<plug-in>:<kind>``; the package raises it
as the Python exception of its kind, with the identifier as ``.identifier`` and the plug-in's
message as the text:

===========================================  ================
kind                                         exception
===========================================  ================
``class``                                    ``TypeError``
``size``, ``value``, ``nargin``, ``nargout``  ``ValueError``
``memory``                                   ``MemoryError``
``failed`` (and anything else)               ``RuntimeError``
===========================================  ================

Each is also an ``ostrel.Error``, so ``except ostrel.Error`` catches them all.
"""


class Error(Exception):
    """Base of the package's errors; ``identifier`` is ``<plug-in>:<kind>`` or ``ostrel:<kind>``."""

    def __init__(self, identifier, message):
        super().__init__(message)
        self.identifier = identifier
        self.message = message

    def __reduce__(self):
        return (type(self), (self.identifier, self.message))


class OstrelTypeError(Error, TypeError):
    """An input of another class (dtype) than the call takes."""


class OstrelValueError(Error, ValueError):
    """An input of the wrong size, a value out of range, or a wrong number of inputs or outputs."""


class OstrelMemoryError(Error, MemoryError):
    """The call could not obtain its memory."""


class OstrelRuntimeError(Error, RuntimeError):
    """The computation failed on valid input."""


_BY_KIND = {
    "class": OstrelTypeError,
    "size": OstrelValueError,
    "value": OstrelValueError,
    "nargin": OstrelValueError,
    "nargout": OstrelValueError,
    "memory": OstrelMemoryError,
    "failed": OstrelRuntimeError,
}


def error_for(identifier, message):
    """The exception for an identifier ``<prefix>:<kind>`` and its message."""
    kind = identifier.rsplit(":", 1)[-1]
    return _BY_KIND.get(kind, OstrelRuntimeError)(identifier, message)
