# The Windows test programs, run under Wine by scripts/windows/test.sh: the
# tests of the portable code over the simulated machine, and tests/windows/,
# which try the Windows backend for real. Left out here: the Linux backend's
# own tests, the X11 tests, and the few files that need a Linux-only helper
# (each named below with its reason).
find_package(GTest REQUIRED)

file(GLOB support_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
list(REMOVE_ITEM support_sources
  ${CMAKE_SOURCE_DIR}/tests/support/crypto_reference.cpp   # OpenSSL as the independent reference
  ${CMAKE_SOURCE_DIR}/tests/support/openssl_tls_client.cpp # OpenSSL as a misbehaving peer
  ${CMAKE_SOURCE_DIR}/tests/support/x11_screen_test.cpp    # Xlib
  ${CMAKE_SOURCE_DIR}/tests/support/keyboard_layout.cpp    # Xlib, XTEST and the X keyboard tools
  ${CMAKE_SOURCE_DIR}/tests/support/process_runner.cpp     # fork and exec
  ${CMAKE_SOURCE_DIR}/tests/support/child_process.cpp      # fork, exec and signals
  ${CMAKE_SOURCE_DIR}/tests/support/private_x_server.cpp   # starts an Xvfb of its own
  ${CMAKE_SOURCE_DIR}/tests/support/unread_consoles.cpp    # pseudo-terminals and pipes
  ${CMAKE_SOURCE_DIR}/tests/support/xterm_cat.cpp)         # runs an xterm as a child process
add_library(ksv_test_support STATIC ${support_sources})
target_include_directories(ksv_test_support PUBLIC ${CMAKE_SOURCE_DIR})
ksv_apply_warnings(ksv_test_support)
target_link_libraries(ksv_test_support PUBLIC ksv_app ksv_platform_sim GTest::gmock GTest::gtest
  ksv::zlib_reference ksv::webp ksv::xxhash)

set(KSV_LINUX_ONLY_TESTS
  tests/app/agent_process_test.cpp            # runs the agent through the process runner
  tests/app/device_id_command_test.cpp        # the machine's own device key, which Wine's NCrypt cannot make
  tests/app/tls_selftest_command_test.cpp     # the machine's device key and TLS server, both missing in Wine
  tests/app/serve_command_test.cpp            # POSIX sockets as the viewer's side
  tests/common/logger_test.cpp                # getpid and POSIX file modes
  tests/platform/text_test.cpp                # wide strings of 32-bit units; tests/windows has its own
  tests/transport/device_binding_test.cpp     # the OpenSSL reference
  tests/transport/device_identity_test.cpp    # the OpenSSL reference and POSIX file modes
  tests/transport/schannel_channel_test.cpp   # OpenSSL as the peer
  tests/transport/tls_session_end_test.cpp    # OpenSSL as a misbehaving peer
  tests/transport/transport_key_test.cpp)     # the OpenSSL reference

foreach(folder app common capture tiles transport session platform windows)
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*_test.cpp)
  list(FILTER test_sources EXCLUDE REGEX "_linux_test\\.cpp$")
  foreach(skip IN LISTS KSV_LINUX_ONLY_TESTS)
    list(REMOVE_ITEM test_sources ${CMAKE_SOURCE_DIR}/${skip})
  endforeach()
  if(NOT test_sources)
    continue()
  endif()
  set(target ksv_${folder}_tests)
  add_executable(${target} ${test_sources} ${CMAKE_SOURCE_DIR}/tests/windows/winsock_environment.cpp)
  ksv_apply_warnings(${target})
  target_link_libraries(${target} PRIVATE ksv_test_support GTest::gmock_main)
  target_compile_definitions(${target} PRIVATE
    KSV_AGENT_BINARY="$<TARGET_FILE:ksv-agent>"
    KSV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(${target} ksv-agent)
endforeach()

# The Wine session test's Windows programs: the focused window that it types
# into, another program on the agent's clipboard, and one that hangs while it
# owns the clipboard.
foreach(tool key_echo clipboard_peer clipboard_hog)
  add_executable(ksv_${tool} ${CMAKE_SOURCE_DIR}/tests/windows/tools/${tool}.cpp)
  ksv_apply_warnings(ksv_${tool})
  target_link_libraries(ksv_${tool} PRIVATE ksv_platform)
endforeach()
