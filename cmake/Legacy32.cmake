# Decides how the 32-bit deliverable and its library are built: as true 32-bit x86 code
# with SSE2 arithmetic where the compiler can target it, else natively (same program, with
# 32-bit integer semantics, but not a 32-bit executable). Targets add QRT_LEGACY_FLAGS.
include(CheckCXXSourceCompiles)

set(QRT_LEGACY_FLAGS "")
set(QRT_LEGACY_IS_32BIT OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND NOT WIN32 AND NOT MSVC)
  set(CMAKE_REQUIRED_FLAGS "-m32")
  set(CMAKE_REQUIRED_LINK_OPTIONS "-m32")
  check_cxx_source_compiles("#include <cstdio>\nint main() { std::printf(\"x\"); }" QRT_HAVE_M32)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(QRT_HAVE_M32)
    set(QRT_LEGACY_FLAGS -m32 -msse2 -mfpmath=sse)
    set(QRT_LEGACY_IS_32BIT ON)
  elseif("$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "QRT_Test: the compiler cannot build 32-bit x86 code (-m32); "
                        "run scripts/install-toolchains")
  else()
    message(STATUS "QRT_Test: no 32-bit x86 toolchain (g++-multilib), building it natively "
                   "with 32-bit semantics; scripts/install-toolchains installs it")
  endif()
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(QRT_LEGACY_IS_32BIT ON)
  if(NOT MSVC)
    set(QRT_LEGACY_FLAGS -msse2 -mfpmath=sse)
  endif()
endif()

# A library of the 32-bit program's kind (the simulator's, a stand-in, a floor): the maker's
# 32-bit names and this build's 32-bit code.
function(qrt_build_legacy target)
  target_compile_definitions(${target} PRIVATE QRT_LEGACY_LIBRARY)
  target_compile_options(${target} PRIVATE ${QRT_LEGACY_FLAGS})
  target_link_options(${target} PRIVATE ${QRT_LEGACY_FLAGS})
endfunction()
