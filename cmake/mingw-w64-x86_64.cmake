# Cross build for 64-bit Windows with Debian's mingw-w64 (g++ 12, POSIX thread model for std::thread).
# Tests run under wine; see `make test-windows`.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_zv_triple x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${_zv_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_zv_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_zv_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_zv_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs that carry their runtime: nothing to copy beside them before wine can start them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# wine64 runs the test programs; Debian installs the loader outside PATH.
find_program(ZV_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ZV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZV_WINE})
endif()
