// The reference pipeline of a library built without VTK (THARNWICK_WITH_VTK
// off): the reference path's geometry is VTK's, so after the checks and the
// unit size every call stops here with code 5, out_distance untouched.
#include "pipeline.h"

namespace tharnwick {

int run_reference_pipeline(const ReinitCall& call, const UnitSizedMesh&, StageTimes*) {
  write_message(call.message, "this build has no reference function: it was built without VTK");
  return THARNWICK_STAGE_FAILURE;
}

}  // namespace tharnwick
