// The texts that describe a call's outcome without a call: what each result
// code means, and the version of the library that is loaded.
#include <tharnwick/tharnwick.h>

#ifndef THARNWICK_WITH_VTK
#error "THARNWICK_WITH_VTK (0 or 1) says whether the build has the reference function"
#endif

#define THARNWICK_STRINGIFY_VALUE(x) #x
#define THARNWICK_STRINGIFY(x) THARNWICK_STRINGIFY_VALUE(x)

extern "C" {

THARNWICK_API const char* tharnwick_result_string(int code) {
  switch (code) {
    case THARNWICK_SUCCESS:
      return "the signed distances were computed";
    case THARNWICK_INVALID_INPUT:
      return "the mesh, the level set or the options are invalid";
    case THARNWICK_UNUSABLE_ELEMENT_TYPE:
      return "an element type is not supported or does not fit the dimension";
    case THARNWICK_EMPTY_LEVEL_SET:
      return "the level set never reaches the iso value";
    case THARNWICK_GEOMETRY_FAILURE:
      return "a closest-point query on the iso-surface failed";
    case THARNWICK_STAGE_FAILURE:
#if THARNWICK_WITH_VTK
      return "a stage of the computation failed, most likely for lack of memory";
#else
      // The reference function gives no line of its own: this is its answer.
      return "a stage of the computation failed, most likely for lack of memory; this build "
             "has no reference function (built without VTK)";
#endif
    case THARNWICK_CANCELLED:
      return "the progress callback cancelled the call";
    default:
      return "unknown result code";
  }
}

THARNWICK_API const char* tharnwick_version(void) {
  return THARNWICK_STRINGIFY(THARNWICK_VERSION_MAJOR) "." THARNWICK_STRINGIFY(
      THARNWICK_VERSION_MINOR) "." THARNWICK_STRINGIFY(THARNWICK_VERSION_PATCH);
}

}  // extern "C"
