# Flags for the sanitizer builds and the fuzz build. They apply to every
# target, so that the project's libraries are instrumented like the tests.
if(KSV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(KSV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KSV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KSV_SANITIZE must be empty, address or thread")
endif()
# GCC's flow analysis gives false "maybe uninitialized" reports inside the
# standard library once sanitizer instrumentation is inlined; the ordinary
# build keeps the warning as an error.
if(NOT KSV_SANITIZE STREQUAL "" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()

if(KSV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KSV_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
