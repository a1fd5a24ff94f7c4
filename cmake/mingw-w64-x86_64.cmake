# Cross-compiling the library as a 64-bit Windows DLL with Debian's
# mingw-w64 (g++-mingw-w64-x86-64-posix): the posix thread model, on which
# std::thread works. The library needs no VTK there:
#
#   cmake -S . -B build-mingw -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DTHARNWICK_WITH_VTK=OFF -DTHARNWICK_BUILD_TESTS=OFF -DTHARNWICK_BUILD_TOOLS=OFF \
#     -DTHARNWICK_BUILD_BENCHMARKS=OFF -DTHARNWICK_BUILD_EXAMPLES=OFF -DTHARNWICK_BUILD_MPI=OFF \
#     -DTHARNWICK_BUILD_LIBRARY_CHECK=ON -DTHARNWICK_FAST_FLOAT_INCLUDE_DIR=DIR
#
# fast_float is header-only and the same on every target, but Debian keeps it
# among the build machine's own headers (/usr/include), which must stay out of
# a Windows build: THARNWICK_FAST_FLOAT_INCLUDE_DIR names a directory holding
# only its fast_float/ (tests/library_check/check_windows_dll.sh makes one).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(THARNWICK_MINGW_TARGET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${THARNWICK_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${THARNWICK_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${THARNWICK_MINGW_TARGET}-windres)

# Libraries, headers and packages of the target only; programs of the host.
set(CMAKE_FIND_ROOT_PATH /usr/${THARNWICK_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
