if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/dependencies_windows.cmake)
  return()
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)

pkg_check_modules(KSV_WEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(KSV_XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(KSV_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(KSV_X11 REQUIRED IMPORTED_TARGET x11 xext xrandr xfixes xdamage xtst)

add_library(ksv::webp ALIAS PkgConfig::KSV_WEBP)
add_library(ksv::xxhash ALIAS PkgConfig::KSV_XXHASH)

# What the Linux backends of the platform layer talk to.
add_library(ksv_system_libs INTERFACE)
target_link_libraries(ksv_system_libs INTERFACE
  PkgConfig::KSV_X11 PkgConfig::KSV_TURBOJPEG OpenSSL::SSL OpenSSL::Crypto)
add_library(ksv::system_libs ALIAS ksv_system_libs)

# Independent references for tests and benchmarks only; the agent itself links
# no compression library.
if(KSV_TESTS OR KSV_BENCH OR KSV_FUZZ)
  pkg_check_modules(KSV_ZLIB_REF REQUIRED IMPORTED_TARGET zlib)
  pkg_check_modules(KSV_DEFLATE_REF REQUIRED IMPORTED_TARGET libdeflate)
  add_library(ksv::zlib_reference ALIAS PkgConfig::KSV_ZLIB_REF)
  add_library(ksv::libdeflate_reference ALIAS PkgConfig::KSV_DEFLATE_REF)
endif()
