// The two options for solvers that must conserve mass, around the distance
// stage of the fast and the distributed pipelines (mass_keeping.cpp): what
// must be read before the distances overwrite a level set given in place,
// and what is done to the distances after.
#ifndef THARNWICK_SRC_REINIT_MASS_KEEPING_H
#define THARNWICK_SRC_REINIT_MASS_KEEPING_H

#include "crossed_values_kept.h"
#include "reinit_call.h"
#include "unit_scaling.h"
#include "volume_shift.h"

namespace tharnwick {

struct MassKeeping {
  KeptValues kept;      // with keep_interface
  VolumeTarget target;  // with keep_volume alone
};

// Before the distances: the crossed elements' nodes and values, or the
// volume below the caller's contour. Nothing when neither option is on.
// Nothing here waits for another rank (agreement is not used), so a rank
// that fails leaves none waiting: the caller agrees on the code. Returns 0
// or 5 (explained).
int keep_before_distances(const ReinitCall& call, const UnitSizedMesh& unit,
                          const VolumeAgreement& agreement, MassKeeping* keeping);

// After them: the kept values written back, or the shift that keeps the
// volume. With both options on, the kept interface keeps the volume too
// (the same contour bounds the same volume), so no shift is made. Returns
// 0, 5 (explained) or kVolumeAgreementFailed.
int keep_after_distances(const ReinitCall& call, const UnitSizedMesh& unit,
                         const VolumeAgreement& agreement, const MassKeeping& keeping);

}  // namespace tharnwick

#endif
