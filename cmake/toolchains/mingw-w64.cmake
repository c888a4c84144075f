# Windows x86-64 with Debian's mingw-w64 (POSIX threads), tested under Wine.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
# No runtime DLLs to carry along.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
