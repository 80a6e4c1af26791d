# The Windows build's libraries: the cross toolchain's own Windows import
# libraries, libwebp and GoogleTest cross-built into a prefix by
# scripts/windows/deps.sh (passed as CMAKE_PREFIX_PATH), xxHash from its
# header alone, and zlib from Debian's mingw-w64 package for the tests.
find_package(Threads REQUIRED)

find_path(KSV_WEBP_INCLUDE_DIR webp/encode.h REQUIRED)
find_library(KSV_WEBP_LIBRARY NAMES libwebp.a webp REQUIRED)
add_library(ksv_webp INTERFACE)
target_include_directories(ksv_webp SYSTEM INTERFACE ${KSV_WEBP_INCLUDE_DIR})
target_link_libraries(ksv_webp INTERFACE ${KSV_WEBP_LIBRARY})
add_library(ksv::webp ALIAS ksv_webp)

# xxHash is used as a header-only library: the header is copied into the build
# tree so that the rest of the build machine's /usr/include stays out of reach.
find_file(KSV_XXHASH_HEADER xxhash.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH REQUIRED)
file(COPY ${KSV_XXHASH_HEADER} DESTINATION ${CMAKE_BINARY_DIR}/xxhash)
add_library(ksv_xxhash INTERFACE)
target_include_directories(ksv_xxhash SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/xxhash)
target_compile_definitions(ksv_xxhash INTERFACE XXH_INLINE_ALL)
add_library(ksv::xxhash ALIAS ksv_xxhash)

# What the Windows backends of the platform layer talk to.
add_library(ksv_system_libs INTERFACE)
target_link_libraries(ksv_system_libs INTERFACE
  ws2_32 gdi32 user32 ole32 oleaut32 uuid windowscodecs shell32 advapi32
  bcrypt ncrypt crypt32 secur32 d3d11 dxgi)
add_library(ksv::system_libs ALIAS ksv_system_libs)

if(KSV_TESTS)
  find_package(ZLIB REQUIRED)
  add_library(ksv::zlib_reference ALIAS ZLIB::ZLIB)
endif()

# Programs carry their C and C++ runtimes (libgcc, libstdc++, winpthread)
# inside, so that ksv-agent.exe needs nothing beside the system's DLLs.
add_link_options(-static)

# The C99 printf family of mingw-w64's own runtime ("%zu", "%lld" as
# everywhere else) in place of the system C runtime's older one.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)
