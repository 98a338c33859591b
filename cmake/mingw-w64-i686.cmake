# Cross-build for 32-bit Windows with mingw-w64: the shipping build. Tests run
# under Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QUORVEL_MINGW i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

find_program(WINE_PROGRAM NAMES wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_PROGRAM})
