"""Exceptions: one per result code of the C function, and the reader's."""

import operator

SUCCESS = 0
INVALID_INPUT = 1
UNUSABLE_ELEMENT_TYPE = 2
EMPTY_LEVEL_SET = 3
GEOMETRY_FAILURE = 4
STAGE_FAILURE = 5
CANCELLED = 6


class MeshFileError(ValueError):
    """A mesh file could not be read: missing, unreadable or malformed.

    ``str(error)`` and ``error.message`` are the reader's message, for
    instance ``"expected tag 'END', got 'end'"`` or ``"failed to open mesh
    file: PATH"``; ``error.path`` is the path as given.
    """

    def __init__(self, message, path=None):
        super().__init__(message)
        self.message = message
        self.path = path


# The library's tharnwick_result_string, decoded; bound by the package as soon
# as the library is loaded, before any exception can be made.
_result_string = None

_INT_MIN = -(2 ** 31)
_INT_MAX = 2 ** 31 - 1


def bind(library):
    """Takes every exception's sentence from the loaded library."""
    global _result_string

    def result_string(code):
        try:
            code = operator.index(code)
        except TypeError:
            code = -1
        # A code beyond a C int is no result code either; -1 stands for it.
        if not _INT_MIN <= code <= _INT_MAX:
            code = -1
        return library.tharnwick_result_string(code).decode("utf-8", errors="backslashreplace")

    _result_string = result_string
    for cls in _BY_CODE.values():
        cls.sentence = result_string(cls.code)


class ReinitializationError(Exception):
    """The library refused or could not finish a reinitialization.

    ``code`` is the C result code (1 to 6, or an unknown one); ``sentence``
    what the code means, as the library's tharnwick_result_string says it
    ("unknown result code" for an unknown one); ``message`` the line in which
    the fast function names the check that failed and where, for instance
    ``"node 7: phi is not finite (nan)"``, or the sentence when there is no
    such line (the reference function writes none). ``str(error)`` holds the
    sentence, the line and the code. Each known code has its own subclass;
    ``ReinitializationError.from_code(code, message)`` builds the right one.
    """

    code = None
    sentence = None

    def __init__(self, message=None, code=None):
        if code is not None:
            self.code = code
        self.sentence = _result_string(self.code)
        if not message:
            message = self.sentence
        super().__init__(message)
        self.message = message

    def __reduce__(self):
        # Keeps the code of an unknown result and the library's line across
        # pickling (worker processes).
        return (type(self), (self.message, self.code))

    def __str__(self):
        if self.message == self.sentence:
            return f"{self.sentence} (result code {self.code})"
        return f"{self.sentence}: {self.message} (result code {self.code})"

    @staticmethod
    def from_code(code, message=None):
        """The exception for a nonzero result code (the base class when unknown).

        message: the library's line, or None (or empty) when there is none.
        """
        cls = _BY_CODE.get(code)
        if cls is None:
            return ReinitializationError(message, code)
        return cls(message)


# The three refusals of the input are also ValueErrors, so that one
# "except ValueError" catches bad input whether Python or the library found it.
class InvalidInputError(ReinitializationError, ValueError):
    """Result code 1: a count, a non-finite value, an offset, a node index, the
    dimension or the thread count is wrong."""

    code = INVALID_INPUT


class UnusableElementTypeError(ReinitializationError, ValueError):
    """Result code 2: an element type outside 1 to 6 (1 to 5 with reference=True,
    which takes no pyramids) or not accepted in the dimension."""

    code = UNUSABLE_ELEMENT_TYPE


class EmptyLevelSetError(ReinitializationError, ValueError):
    """Result code 3: the level set never reaches the iso value."""

    code = EMPTY_LEVEL_SET


class GeometryError(ReinitializationError):
    """Result code 4: a closest-point query failed.

    For instance a node so far away that its squared distance overflows.
    The output may have been partly written.
    """

    code = GEOMETRY_FAILURE


class StageFailureError(ReinitializationError):
    """Result code 5: out of memory or another failure inside a stage.

    The output may have been partly written. The reference function of a
    library built without VTK (tharnwick.has_reference False) answers every
    call that passes the checks with it, writing nothing.
    """

    code = STAGE_FAILURE


class CancelledError(ReinitializationError):
    """Result code 6: the progress= callable cancelled the call, by returning a
    true value or by raising (that exception is then ``__cause__``).

    The output may have been partly written, as with StageFailureError.
    """

    code = CANCELLED


_BY_CODE = {cls.code: cls for cls in (InvalidInputError, UnusableElementTypeError,
                                      EmptyLevelSetError, GeometryError, StageFailureError,
                                      CancelledError)}
