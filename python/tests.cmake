# The Python package's tests under CTest, against the library of this build:
#
#   python_binding          the unit tests (python/tests, pytest);
#   python_pip_install      pip installs the package into a fresh virtual
#                           environment, which then imports it with no variable;
#   python_mpi_npN          reinitialize_mpi and PlanMPI under mpiexec on 1, 2 and 4 ranks;
#   python_mpi_surface_npN  distance_to_surface_mpi, the same way.
#
# Included by cmake/install.cmake once every target exists; _tharnwick_python
# is the interpreter chosen there. Each test needs modules of its own and is
# left out, with a note, where they are missing. An instrumented library
# does not load into an uninstrumented Python, so sanitizer builds run none.
if(THARNWICK_SANITIZE OR THARNWICK_SANITIZE_THREADS OR THARNWICK_FUZZ)
  return()
endif()
if(NOT _tharnwick_python)
  message(STATUS "tharnwick: no Python with numpy found, the Python tests are not run")
  return()
endif()

function(_tharnwick_python_has result)
  execute_process(COMMAND "${_tharnwick_python}" -c "import ${ARGN}"
    RESULT_VARIABLE _status OUTPUT_QUIET ERROR_QUIET)
  if(_status EQUAL 0)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
    message(STATUS "tharnwick: ${_tharnwick_python} lacks one of ${ARGN}, "
      "a Python test is not run")
  endif()
endfunction()

set(_tharnwick_python_tests "${PROJECT_SOURCE_DIR}/python/tests")

_tharnwick_python_has(_tharnwick_has_pytest numpy,pytest)
if(_tharnwick_has_pytest)
  add_test(NAME python_binding
    COMMAND "${_tharnwick_python}" -m pytest -q -p no:cacheprovider "${_tharnwick_python_tests}")
  # THARNWICK_EXPECT_REFERENCE: whether this build has the reference function.
  set_tests_properties(python_binding PROPERTIES TIMEOUT 600
    ENVIRONMENT "THARNWICK_LIBRARY=$<TARGET_FILE:tharnwick>;THARNWICK_EXPECT_REFERENCE=$<BOOL:${THARNWICK_WITH_VTK}>")
endif()

_tharnwick_python_has(_tharnwick_has_packaging venv,ensurepip,setuptools,wheel)
if(_tharnwick_has_packaging)
  add_test(NAME python_pip_install
    COMMAND "${_tharnwick_python}" "${_tharnwick_python_tests}/check_pip_install.py"
      --source-dir "${PROJECT_SOURCE_DIR}"
      --build-dir "${PROJECT_BINARY_DIR}"
      --work-dir "${PROJECT_BINARY_DIR}/python-pip-install-check"
      --has-reference $<IF:$<BOOL:${THARNWICK_WITH_VTK}>,yes,no>)
  # The build tree's libraries are copied into the wheel: they must exist.
  set_tests_properties(python_pip_install PROPERTIES TIMEOUT 600)
endif()

if(TARGET tharnwick_mpi AND MPIEXEC_EXECUTABLE)
  _tharnwick_python_has(_tharnwick_has_mpi4py numpy,pytest,mpi4py)
  if(_tharnwick_has_mpi4py)
    include("${PROJECT_SOURCE_DIR}/tests/mpi/mpiexec_launch.cmake")
    foreach(ranks 1 2 4)
      add_test(NAME python_mpi_np${ranks}
        COMMAND ${MPIEXEC_EXECUTABLE} ${MPIEXEC_NUMPROC_FLAG} ${ranks} ${THARNWICK_MPIEXEC_FLAGS}
                "${_tharnwick_python}" -m pytest -q -p no:cacheprovider
                "${_tharnwick_python_tests}/mpi_ranks.py"
                "${_tharnwick_python_tests}/mpi_plan_ranks.py")
      set_tests_properties(python_mpi_np${ranks} PROPERTIES
        TIMEOUT 300 PROCESSORS ${ranks}
        ENVIRONMENT "${THARNWICK_MPIEXEC_ENVIRONMENT};THARNWICK_LIBRARY=$<TARGET_FILE:tharnwick>;THARNWICK_MPI_LIBRARY=$<TARGET_FILE:tharnwick_mpi>")
      # distance_to_surface_mpi, the same way.
      add_test(NAME python_mpi_surface_np${ranks}
        COMMAND ${MPIEXEC_EXECUTABLE} ${MPIEXEC_NUMPROC_FLAG} ${ranks} ${THARNWICK_MPIEXEC_FLAGS}
                "${_tharnwick_python}" -m pytest -q -p no:cacheprovider
                "${_tharnwick_python_tests}/mpi_surface_ranks.py")
      set_tests_properties(python_mpi_surface_np${ranks} PROPERTIES
        TIMEOUT 300 PROCESSORS ${ranks}
        ENVIRONMENT "${THARNWICK_MPIEXEC_ENVIRONMENT};THARNWICK_LIBRARY=$<TARGET_FILE:tharnwick>;THARNWICK_MPI_LIBRARY=$<TARGET_FILE:tharnwick_mpi>")
    endforeach()
  endif()
endif()
