// Keeping the interface or the volume over MPI (mass_keeping_mpi.cpp): the
// volumes summed and their bound agreed by every rank, and the nodes of
// crossed elements known on every rank that has them, so that a node on a
// partition boundary keeps its value whichever rank holds the crossed
// element.
#ifndef THARNWICK_SRC_MPI_MASS_KEEPING_MPI_H
#define THARNWICK_SRC_MPI_MASS_KEEPING_MPI_H

#include "reinit/mass_keeping.h"

#include <mpi.h>

namespace tharnwick {

// keep_before_distances over the ranks; with keep_interface, a rank's nodes
// at the coordinates of another rank's crossed element's node keep theirs
// too. Collective. Returns the rank's code (0, or 5 explained), or
// kVolumeAgreementFailed when an MPI operation failed (then every rank
// sees it fail, or the job is broken).
int keep_before_distances_mpi(MPI_Comm comm, const ReinitCall& part, const UnitSizedMesh& unit,
                              MassKeeping* keeping);

// keep_after_distances over the ranks: every rank searches with the same
// sums to the same shift. Collective.
int keep_after_distances_mpi(MPI_Comm comm, const ReinitCall& part, const UnitSizedMesh& unit,
                             const MassKeeping& keeping);

}  // namespace tharnwick

#endif
