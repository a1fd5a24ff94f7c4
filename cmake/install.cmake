# Installation: the shared library, its header, the tools, a CMake package
# (find_package(tharnwick CONFIG) -> tharnwick::tharnwick) and a pkg-config
# file. Included at the end of the top-level CMakeLists.txt, once every target
# exists.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(THARNWICK_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/tharnwick"
  CACHE STRING "Where the CMake package files go, relative to the prefix")
set(_tharnwick_package_dir "${PROJECT_BINARY_DIR}/cmake-package")

set(_tharnwick_tools)
foreach(_tharnwick_tool tharnwick-make-mesh tharnwick-reinit tharnwick-distance)
  if(TARGET ${_tharnwick_tool})
    list(APPEND _tharnwick_tools ${_tharnwick_tool})
  endif()
endforeach()

# Installed tools find the installed library relative to their own place, in
# any prefix, and libraries outside the system directories (a VTK under /opt,
# say) stay reachable from the installed library and tools. A user's own
# CMAKE_INSTALL_RPATH or CMAKE_INSTALL_RPATH_USE_LINK_PATH wins.
if(APPLE)
  set(_tharnwick_origin "@loader_path")
else()
  set(_tharnwick_origin "$ORIGIN")
endif()
file(RELATIVE_PATH _tharnwick_bin_to_lib
  "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
foreach(_tharnwick_target IN LISTS _tharnwick_tools)
  get_target_property(_tharnwick_rpath ${_tharnwick_target} INSTALL_RPATH)
  if(NOT _tharnwick_rpath)
    set_target_properties(${_tharnwick_target} PROPERTIES
      INSTALL_RPATH "${_tharnwick_origin}/${_tharnwick_bin_to_lib}")
  endif()
endforeach()
if(NOT DEFINED CMAKE_INSTALL_RPATH_USE_LINK_PATH)
  set_target_properties(tharnwick ${_tharnwick_tools} PROPERTIES
    INSTALL_RPATH_USE_LINK_PATH ON)
endif()

# The include directory in the export comes from the target's
# INSTALL_INTERFACE (include); add the configured one only if it differs.
set(_tharnwick_includes_destination)
if(NOT CMAKE_INSTALL_INCLUDEDIR STREQUAL "include")
  set(_tharnwick_includes_destination INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
endif()

# tharnwick links its stages (and through them VTK) privately. For a shared
# library CMake leaves private dependencies out of the exported link
# interface, so the export holds tharnwick alone; the installed-package test
# checks that the generated files name neither VTK nor the stages.
install(TARGETS tharnwick EXPORT tharnwickTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Development
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Runtime
  ${_tharnwick_includes_destination})

install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/tharnwick"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
  COMPONENT Development
  FILES_MATCHING PATTERN "*.h"
  PATTERN "tharnwick_mpi.h" EXCLUDE)

# The tools are programs for the shell, not part of the CMake package.
if(_tharnwick_tools)
  install(TARGETS ${_tharnwick_tools}
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Runtime)
endif()

install(EXPORT tharnwickTargets
  NAMESPACE tharnwick::
  FILE tharnwickTargets.cmake
  DESTINATION "${THARNWICK_INSTALL_CMAKEDIR}"
  COMPONENT Development)

if(THARNWICK_WITH_VTK)
  set(THARNWICK_HAS_REFERENCE_FUNCTION ON)
  set(THARNWICK_PC_HAS_REFERENCE_FUNCTION 1)
else()
  set(THARNWICK_HAS_REFERENCE_FUNCTION OFF)
  set(THARNWICK_PC_HAS_REFERENCE_FUNCTION 0)
endif()
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/tharnwickConfig.cmake.in"
  "${_tharnwick_package_dir}/tharnwickConfig.cmake"
  INSTALL_DESTINATION "${THARNWICK_INSTALL_CMAKEDIR}")
# The SONAME carries the major version, so the package promises what the
# SONAME does: any version with the same major one is a drop-in.
write_basic_package_version_file(
  "${_tharnwick_package_dir}/tharnwickConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMajorVersion)
install(FILES
    "${_tharnwick_package_dir}/tharnwickConfig.cmake"
    "${_tharnwick_package_dir}/tharnwickConfigVersion.cmake"
  DESTINATION "${THARNWICK_INSTALL_CMAKEDIR}"
  COMPONENT Development)

# pkg-config. The prefix is only known at install time (cmake --install
# --prefix, CPack's staging), so the file is configured twice: now with
# everything but the prefix, which stays a placeholder, and again when it is
# installed.
set(THARNWICK_PC_PREFIX "@THARNWICK_PC_PREFIX@")
foreach(_tharnwick_kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_tharnwick_kind}}")
    set(THARNWICK_PC_${_tharnwick_kind} "${CMAKE_INSTALL_${_tharnwick_kind}}")
  else()
    set(THARNWICK_PC_${_tharnwick_kind} "\${prefix}/${CMAKE_INSTALL_${_tharnwick_kind}}")
  endif()
endforeach()
configure_file("${CMAKE_CURRENT_LIST_DIR}/tharnwick.pc.in"
  "${_tharnwick_package_dir}/tharnwick.pc.in" @ONLY)
install(CODE "
  set(THARNWICK_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${_tharnwick_package_dir}/tharnwick.pc.in\"
    \"${_tharnwick_package_dir}/tharnwick.pc\" @ONLY)
  " COMPONENT Development)
install(FILES "${_tharnwick_package_dir}/tharnwick.pc"
  DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
  COMPONENT Development)

# The MPI companion library, when it is built: its header and a package of
# its own, find_package(tharnwick_mpi CONFIG) -> tharnwick::tharnwick_mpi,
# which brings the core package and MPI's C interface along.
if(TARGET tharnwick_mpi)
  set(THARNWICK_MPI_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/tharnwick_mpi"
    CACHE STRING "Where the MPI companion's CMake package files go, relative to the prefix")
  if(NOT DEFINED CMAKE_INSTALL_RPATH_USE_LINK_PATH)
    set_target_properties(tharnwick_mpi PROPERTIES INSTALL_RPATH_USE_LINK_PATH ON)
  endif()
  install(TARGETS tharnwick_mpi EXPORT tharnwickMpiTargets
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
      COMPONENT Runtime NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Development
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Runtime
    ${_tharnwick_includes_destination})
  install(FILES "${PROJECT_SOURCE_DIR}/include/tharnwick/tharnwick_mpi.h"
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/tharnwick"
    COMPONENT Development)
  install(EXPORT tharnwickMpiTargets
    NAMESPACE tharnwick::
    FILE tharnwick_mpiTargets.cmake
    DESTINATION "${THARNWICK_MPI_INSTALL_CMAKEDIR}"
    COMPONENT Development)
  # The core package is looked for first where it was installed alongside,
  # relative to this one, so any prefix works.
  file(RELATIVE_PATH _tharnwick_mpi_to_core
    "/prefix/${THARNWICK_MPI_INSTALL_CMAKEDIR}" "/prefix/${THARNWICK_INSTALL_CMAKEDIR}")
  string(CONFIGURE [=[
# tharnwick's MPI companion: find_package(tharnwick_mpi CONFIG REQUIRED), then
# link tharnwick::tharnwick_mpi (which brings tharnwick::tharnwick and
# MPI::MPI_C).
include(CMakeFindDependencyMacro)
find_dependency(tharnwick @PROJECT_VERSION@ EXACT CONFIG
  HINTS "${CMAKE_CURRENT_LIST_DIR}/@_tharnwick_mpi_to_core@")
find_dependency(MPI COMPONENTS C)
include("${CMAKE_CURRENT_LIST_DIR}/tharnwick_mpiTargets.cmake")
]=] _tharnwick_mpi_config @ONLY)
  file(WRITE "${_tharnwick_package_dir}/tharnwick_mpiConfig.cmake" "${_tharnwick_mpi_config}")
  write_basic_package_version_file(
    "${_tharnwick_package_dir}/tharnwick_mpiConfigVersion.cmake"
    VERSION "${PROJECT_VERSION}"
    COMPATIBILITY SameMajorVersion)
  install(FILES
      "${_tharnwick_package_dir}/tharnwick_mpiConfig.cmake"
      "${_tharnwick_package_dir}/tharnwick_mpiConfigVersion.cmake"
    DESTINATION "${THARNWICK_MPI_INSTALL_CMAKEDIR}"
    COMPONENT Development)
endif()

# The Python package (python/tharnwick), into the prefix's site-packages of
# the Python that has numpy; beside it _installed_paths.py records the
# library directory relative to the package, where the loader then looks.
# THARNWICK_PYTHON picks the interpreter, THARNWICK_INSTALL_PYTHONDIR the
# directory (relative to the prefix, or absolute).
set(THARNWICK_PYTHON "" CACHE FILEPATH
  "The Python for the package and its tests (empty: the first one found that imports numpy)")
option(THARNWICK_INSTALL_PYTHON "Install the Python package with cmake --install" ON)
set(_tharnwick_python "${THARNWICK_PYTHON}")
if(NOT _tharnwick_python)
  find_package(Python3 QUIET COMPONENTS Interpreter)
  find_program(_tharnwick_system_python NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  # A Python of a version manager on PATH may lack numpy; the system's has it
  # when Debian's python3-numpy is installed.
  foreach(_tharnwick_candidate IN ITEMS "${Python3_EXECUTABLE}" "${_tharnwick_system_python}")
    if(_tharnwick_candidate AND NOT _tharnwick_python)
      execute_process(COMMAND "${_tharnwick_candidate}" -c "import numpy"
        RESULT_VARIABLE _tharnwick_numpy_result OUTPUT_QUIET ERROR_QUIET)
      if(_tharnwick_numpy_result EQUAL 0)
        set(_tharnwick_python "${_tharnwick_candidate}")
      endif()
    endif()
  endforeach()
endif()
if(_tharnwick_python AND THARNWICK_INSTALL_PYTHON)
  if(NOT THARNWICK_INSTALL_PYTHONDIR)
    # Debian's Python looks in PREFIX/lib/python3.X/dist-packages for
    # /usr/local, other Pythons (and virtual environments) in site-packages.
    execute_process(COMMAND "${_tharnwick_python}" -c [=[
import sys, sysconfig
leaf = "dist-packages" if sysconfig.get_path("purelib").rstrip("/").endswith("dist-packages") else "site-packages"
print("Lib/site-packages" if sys.platform == "win32" else "lib/python%d.%d/%s" % (sys.version_info[0], sys.version_info[1], leaf))
]=] OUTPUT_VARIABLE _tharnwick_pythondir OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(THARNWICK_INSTALL_PYTHONDIR "${_tharnwick_pythondir}" CACHE STRING
      "Where the Python package goes, relative to the prefix")
  endif()
  # A DLL goes to the binary directory, a shared object to the library one.
  set(_tharnwick_library_kind LIBDIR)
  if(WIN32)
    set(_tharnwick_library_kind BINDIR)
  endif()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_tharnwick_library_kind}}")
    set(_tharnwick_package_to_lib "${CMAKE_INSTALL_${_tharnwick_library_kind}}")
  elseif(IS_ABSOLUTE "${THARNWICK_INSTALL_PYTHONDIR}")
    file(RELATIVE_PATH _tharnwick_package_to_lib
      "${THARNWICK_INSTALL_PYTHONDIR}/tharnwick" "${CMAKE_INSTALL_FULL_${_tharnwick_library_kind}}")
  else()
    # Both below the prefix: the relative path holds for any --prefix.
    file(RELATIVE_PATH _tharnwick_package_to_lib "/prefix/${THARNWICK_INSTALL_PYTHONDIR}/tharnwick"
      "/prefix/${CMAKE_INSTALL_${_tharnwick_library_kind}}")
  endif()
  file(WRITE "${_tharnwick_package_dir}/_installed_paths.py"
    "# Written by cmake --install: the library directory, relative to this package.\n"
    "LIBRARY_DIR = \"${_tharnwick_package_to_lib}\"\n")
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/python/tharnwick"
    DESTINATION "${THARNWICK_INSTALL_PYTHONDIR}"
    COMPONENT Python
    FILES_MATCHING PATTERN "*.py"
    PATTERN "__pycache__" EXCLUDE)
  install(FILES "${_tharnwick_package_dir}/_installed_paths.py"
    DESTINATION "${THARNWICK_INSTALL_PYTHONDIR}/tharnwick"
    COMPONENT Python)
endif()

# Installs this build into a scratch prefix and builds and runs a small C and
# C++ consumer against it, through the CMake package and through pkg-config.
if((THARNWICK_BUILD_TESTS OR BUILD_TESTING) AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  find_program(THARNWICK_PKG_CONFIG NAMES pkg-config pkgconf)
  find_program(THARNWICK_BASH NAMES bash)
  if(THARNWICK_PKG_CONFIG AND THARNWICK_BASH)
    # An instrumented library needs its sanitizer runtimes loaded first, so
    # the consumer is instrumented the same way.
    set(_tharnwick_consumer_flags "")
    if(THARNWICK_SANITIZE)
      set(_tharnwick_consumer_flags "-fsanitize=address,undefined -fno-omit-frame-pointer")
    elseif(THARNWICK_SANITIZE_THREADS)
      set(_tharnwick_consumer_flags "-fsanitize=thread -fno-omit-frame-pointer")
    endif()
    # An instrumented library does not load into an uninstrumented Python.
    set(_tharnwick_check_python "")
    if(_tharnwick_python AND THARNWICK_INSTALL_PYTHON AND NOT _tharnwick_consumer_flags
       AND NOT THARNWICK_FUZZ)
      set(_tharnwick_check_python "${_tharnwick_python}")
    endif()
    add_test(NAME installed_package_consumer
      COMMAND "${THARNWICK_BASH}" "${PROJECT_SOURCE_DIR}/tests/check_installed_package.sh"
        --build-dir "${PROJECT_BINARY_DIR}"
        --source-dir "${PROJECT_SOURCE_DIR}"
        --work-dir "${PROJECT_BINARY_DIR}/installed-package-check"
        --config "$<CONFIG>"
        --version "${PROJECT_VERSION}"
        --libdir "${CMAKE_INSTALL_LIBDIR}"
        --includedir "${CMAKE_INSTALL_INCLUDEDIR}"
        --bindir "${CMAKE_INSTALL_BINDIR}"
        --cmakedir "${THARNWICK_INSTALL_CMAKEDIR}"
        --cmake "${CMAKE_COMMAND}"
        --ctest "${CMAKE_CTEST_COMMAND}"
        --generator "${CMAKE_GENERATOR}"
        --make-program "${CMAKE_MAKE_PROGRAM}"
        --c-compiler "${CMAKE_C_COMPILER}"
        --cxx-compiler "${CMAKE_CXX_COMPILER}"
        --pkg-config "${THARNWICK_PKG_CONFIG}"
        --extra-flags "${_tharnwick_consumer_flags}"
        --python "${_tharnwick_check_python}"
        --pythondir "${THARNWICK_INSTALL_PYTHONDIR}"
        --tools "$<IF:$<TARGET_EXISTS:tharnwick-make-mesh>,yes,no>")
    set_tests_properties(installed_package_consumer PROPERTIES TIMEOUT 600)
  endif()
endif()

# The Python package's tests: the unit tests, the package installed by pip
# into a fresh virtual environment, and the distributed call under mpiexec.
if(THARNWICK_BUILD_TESTS)
  include("${PROJECT_SOURCE_DIR}/python/tests.cmake")
endif()
