# How CTest starts an MPI program: included by the MPI tests and by the MPI
# benchmark's smoke test.
#
# Open MPI refuses to start as root unless told it may (CI runs as root), and
# more ranks than cores unless oversubscription is allowed; its variables are
# harmless for an ordinary user, and other MPI implementations get neither.
# Tests run side by side under CTest, so no rank is bound to a core.
set(THARNWICK_MPIEXEC_FLAGS ${MPIEXEC_PREFLAGS})
set(THARNWICK_MPIEXEC_ENVIRONMENT "")
if(MPIEXEC_EXECUTABLE)
  execute_process(COMMAND ${MPIEXEC_EXECUTABLE} --version
    OUTPUT_VARIABLE _tharnwick_mpiexec_version ERROR_QUIET)
  if(_tharnwick_mpiexec_version MATCHES "Open MPI|OpenRTE")
    list(APPEND THARNWICK_MPIEXEC_FLAGS --oversubscribe --bind-to none)
    list(APPEND THARNWICK_MPIEXEC_ENVIRONMENT
      OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1)
  endif()
endif()
# Open MPI keeps some of its allocations until the process ends; only those
# of its own libraries are exempt from the leak check. Its code keeps no
# frame pointers, so the allocations' stacks are unwound the slow way, deep
# enough to reach them. Appended to the caller's sanitizer options.
set(THARNWICK_MPIEXEC_ENVIRONMENT_MODIFICATION "")
if(THARNWICK_SANITIZE)
  list(APPEND THARNWICK_MPIEXEC_ENVIRONMENT_MODIFICATION
    "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0"
    "LSAN_OPTIONS=string_append::suppressions=${CMAKE_CURRENT_LIST_DIR}/mpi_leak_suppressions.txt")
endif()

# Adds the test name_npN for each rank count N after RANKS: the program
# target with the arguments after ARGS, under mpiexec. A hang fails at the
# timeout.
function(tharnwick_add_mpi_test name target)
  cmake_parse_arguments(PARSE_ARGV 2 _run "" "" "RANKS;ARGS")
  foreach(ranks IN LISTS _run_RANKS)
    add_test(NAME ${name}_np${ranks}
      COMMAND ${MPIEXEC_EXECUTABLE} ${MPIEXEC_NUMPROC_FLAG} ${ranks} ${THARNWICK_MPIEXEC_FLAGS}
              $<TARGET_FILE:${target}> ${MPIEXEC_POSTFLAGS} ${_run_ARGS})
    set_tests_properties(${name}_np${ranks} PROPERTIES
      TIMEOUT 120 PROCESSORS ${ranks} ENVIRONMENT "${THARNWICK_MPIEXEC_ENVIRONMENT}"
      ENVIRONMENT_MODIFICATION "${THARNWICK_MPIEXEC_ENVIRONMENT_MODIFICATION}")
  endforeach()
endfunction()
