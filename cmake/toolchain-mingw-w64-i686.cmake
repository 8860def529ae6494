# Cross-compiling for 32-bit Windows with MinGW-w64 (Debian package
# g++-mingw-w64-i686). The SSE2 arithmetic that keeps results equal to the
# other builds is set per target by kelvara_numeric_options.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KELVARA_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-w64-common.cmake)
