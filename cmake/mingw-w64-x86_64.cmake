# Cross-compiling for 64-bit Windows with Debian's mingw-w64 toolchain. The
# posix flavour of the compiler is the one whose runtime has std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KSV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KSV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KSV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KSV_MINGW_TRIPLE}-windres)

# Headers and libraries come from the toolchain's own sysroot, and from the
# prefixes listed in CMAKE_PREFIX_PATH (the cross-built libwebp and
# GoogleTest); programs are always the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${KSV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

