# Cross-builds the Windows program with Debian's MinGW-w64 (posix threads
# flavour) for 64-bit Windows. The runtime is linked statically, so the
# executable needs only Windows' own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZOR514_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZOR514_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZOR514_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZOR514_MINGW_PREFIX}-windres)

# Libraries and headers come from the MinGW-w64 tree only; programs run on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZOR514_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
