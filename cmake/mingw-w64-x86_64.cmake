# Cross-build for 64-bit Windows with mingw-w64. The shipping build is the
# 32-bit one (mingw-w64-i686.cmake); this one runs the same tests under 64-bit
# Wine on machines that cannot execute 32-bit code.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUORVEL_MINGW x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# The 64-bit loader itself: Debian's /usr/bin/wine tries the 32-bit one first,
# which cannot start where the machine runs 64-bit code only.
find_program(WINE64_PROGRAM NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE64_PROGRAM})
