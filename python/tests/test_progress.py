"""reinitialize(progress=...): the fractions the callable is told, and a cancel by
a true return or by an exception, which raises CancelledError."""

import threading

import numpy as np
import pytest

import tharnwick
from conftest import _structured


@pytest.fixture(scope="module")
def mesh():
    """Triangles of [0, 1]^2, about 40 runs of the node loop."""
    coords, types, offsets, connectivity = _structured("triangles", 200)
    phi = 3.0 * (((coords[:, :2] - 0.5) ** 2).sum(axis=1) - 0.3 ** 2)
    return coords, types, offsets, connectivity, phi


class Recorder:
    """Records the fractions, and cancels from cancel_from on with `answer`."""

    def __init__(self, cancel_from=2.0, answer=True):
        self.fractions, self.threads = [], set()
        self.cancel_from, self.answer = cancel_from, answer

    def __call__(self, fraction):
        self.fractions.append(fraction)
        self.threads.add(threading.get_ident())
        if fraction >= self.cancel_from:
            if isinstance(self.answer, BaseException):
                raise self.answer
            return self.answer
        return None


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("max_distance", [0.0, 0.1])
def test_the_fractions_rise_to_one_on_the_calling_thread(mesh, threads, max_distance):
    recorder = Recorder()
    with_progress = tharnwick.reinitialize(*mesh, max_distance=max_distance, threads=threads,
                                           progress=recorder)
    without = tharnwick.reinitialize(*mesh, max_distance=max_distance, threads=threads)
    assert np.array_equal(with_progress.view(np.uint64), without.view(np.uint64))
    fractions = recorder.fractions
    assert fractions[0] == 0.0 and fractions[-1] == 1.0
    assert all(later > earlier for earlier, later in zip(fractions, fractions[1:]))
    assert recorder.threads == {threading.get_ident()}
    if threads == 1 and max_distance == 0.0:
        # every run of the node loop, which unclamped searches every node
        # (clamped, only those near the interface)
        assert len(fractions) >= 30


@pytest.mark.parametrize("tenth", range(11))
@pytest.mark.parametrize("answer", [True, 1, "yes", [0]])
def test_a_true_return_at_every_tenth_cancels(mesh, tenth, answer):
    recorder = Recorder(cancel_from=tenth / 10, answer=answer)
    with pytest.raises(tharnwick.CancelledError) as caught:
        tharnwick.reinitialize(*mesh, threads=2, progress=recorder)
    error = caught.value
    assert error.code == tharnwick.CANCELLED == 6
    assert isinstance(error, tharnwick.ReinitializationError)
    assert error.sentence == "the progress callback cancelled the call"
    assert error.message.startswith("cancelled by the progress callback at "), error.message
    assert error.__cause__ is None
    # The call was cancelled at the first fraction at or past the tenth.
    assert recorder.fractions[-1] >= tenth / 10
    assert all(f < tenth / 10 for f in recorder.fractions[:-1])


def test_false_returns_do_not_cancel(mesh):
    for answer in (False, 0, "", None, []):
        tharnwick.reinitialize(*mesh, progress=Recorder(cancel_from=0.0, answer=answer))


def test_an_exception_cancels_and_is_the_cause(mesh):
    problem = ValueError("the display went away")
    recorder = Recorder(cancel_from=0.5, answer=problem)
    out = np.full(mesh[0].shape[0], 7.0)
    with pytest.raises(tharnwick.CancelledError) as caught:
        tharnwick.reinitialize(*mesh, out=out, threads=1, progress=recorder)
    assert caught.value.__cause__ is problem
    # Not called again after it raised; the run it stopped in was the last.
    assert recorder.fractions[-1] >= 0.5 > recorder.fractions[-2]
    assert np.any(out == 7.0), "the nodes after the cancel are not computed"


@pytest.mark.parametrize("interrupt", [KeyboardInterrupt, SystemExit])
def test_an_interrupt_cancels_and_goes_on_as_itself(mesh, interrupt):
    recorder = Recorder(cancel_from=0.3, answer=interrupt())
    with pytest.raises(interrupt):
        tharnwick.reinitialize(*mesh, progress=recorder)


def test_the_mesh_record_passes_it_on(mesh):
    coords, types, offsets, connectivity, phi = mesh
    record = tharnwick.Mesh(2, coords, phi, types, offsets, connectivity)
    with pytest.raises(tharnwick.CancelledError):
        record.reinitialize(progress=lambda fraction: fraction > 0.2)


def test_what_is_not_a_progress_callable(mesh):
    with pytest.raises(TypeError, match="progress must be a callable"):
        tharnwick.reinitialize(*mesh, progress=0.5)
    with pytest.raises(TypeError, match="reference function"):
        tharnwick.reinitialize(*mesh, reference=True, progress=lambda fraction: None)
