# The checked-in contour case tables against VTK's: runs the generator into a
# scratch file and requires the two to be the same, byte for byte.
#
#   cmake -DGENERATOR=PATH -DCHECKED_IN=PATH -DSCRATCH=PATH -P check_contour_cases.cmake
foreach(variable GENERATOR CHECKED_IN SCRATCH)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check_contour_cases.cmake needs -D${variable}=...")
  endif()
endforeach()
file(REMOVE "${SCRATCH}")
execute_process(COMMAND "${GENERATOR}" "${SCRATCH}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the contour case generator failed: ${status}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${CHECKED_IN}" "${SCRATCH}"
  RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${CHECKED_IN} is not what VTK's filter gives (${SCRATCH}): remake it "
    "with cmake --build <build directory> --target tharnwick_update_contour_cases")
endif()
file(REMOVE "${SCRATCH}")
