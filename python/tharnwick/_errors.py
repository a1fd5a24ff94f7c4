"""Exceptions: one per result code of the C function, and the reader's."""

SUCCESS = 0
INVALID_INPUT = 1
UNUSABLE_ELEMENT_TYPE = 2
EMPTY_LEVEL_SET = 3
GEOMETRY_FAILURE = 4
STAGE_FAILURE = 5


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


class ReinitializationError(Exception):
    """The library refused or could not finish a reinitialization.

    ``code`` is the C result code (1 to 5, or an unknown one), ``message`` a
    sentence saying what it means. Each known code has its own subclass;
    ``ReinitializationError.from_code(code)`` builds the right one.
    """

    code = None
    sentence = None

    def __init__(self, message=None, code=None):
        if code is not None:
            self.code = code
        if message is None:
            message = self.sentence or f"The library returned the unknown result code {self.code}."
        super().__init__(message)
        self.message = message

    def __reduce__(self):
        # Keeps the code of an unknown result across pickling (worker processes).
        return (type(self), (self.message, self.code))

    def __str__(self):
        return f"{self.message} (result code {self.code})"

    @staticmethod
    def from_code(code):
        """The exception for a nonzero result code (the base class when unknown)."""
        cls = _BY_CODE.get(code)
        if cls is None:
            return ReinitializationError(code=code)
        return cls()


# The three refusals of the input are also ValueErrors, so that one
# "except ValueError" catches bad input whether Python or the library found it.
class InvalidInputError(ReinitializationError, ValueError):
    """Result code 1: a count, a non-finite value, an offset or a node index is wrong."""

    code = INVALID_INPUT
    sentence = ("The input was refused: a count out of range, a value that is not finite "
                "(coordinates, phi, iso or max_distance), offsets that do not start at 0 "
                "or do not match an element's node count, a node index out of range, "
                "a dimension other than 2 or 3, or a negative thread count.")


class UnusableElementTypeError(ReinitializationError, ValueError):
    """Result code 2: an element type outside 1 to 6 (1 to 5 with exact_serial)
    or not accepted in the dimension."""

    code = UNUSABLE_ELEMENT_TYPE
    sentence = ("An element type code is outside 1 to 6 (1 to 5 with exact_serial=True, "
                "which takes no pyramids) or not accepted in this dimension (2-D takes "
                "triangles and quadrilaterals, 3-D takes tetrahedra, wedges, hexahedra "
                "and pyramids).")


class EmptyLevelSetError(ReinitializationError, ValueError):
    """Result code 3: the level set never reaches the iso value."""

    code = EMPTY_LEVEL_SET
    sentence = "The level set never reaches the iso value: there is no iso-line or iso-surface."


class GeometryError(ReinitializationError):
    """Result code 4: a closest-point query failed.

    For instance a node so far away that its squared distance overflows.
    The output may have been partly written.
    """

    code = GEOMETRY_FAILURE
    sentence = ("A closest-point query failed: no cell was found or a squared distance "
                "overflowed (a node extremely far from the interface); the output may "
                "have been partly written.")


class StageFailureError(ReinitializationError):
    """Result code 5: out of memory or another failure inside a stage.

    The output may have been partly written.
    """

    code = STAGE_FAILURE
    sentence = ("A stage failed inside the library (out of memory or another internal "
                "failure); the output may have been partly written.")


_BY_CODE = {cls.code: cls for cls in (InvalidInputError, UnusableElementTypeError,
                                      EmptyLevelSetError, GeometryError, StageFailureError)}
