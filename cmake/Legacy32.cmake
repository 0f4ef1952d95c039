# Decides how the 32-bit deliverable and its library are built: as true 32-bit x86 code
# with SSE2 arithmetic where the compiler can target it, else natively (same program, with
# 32-bit integer semantics, but not a 32-bit executable). Targets add QRT_LEGACY_FLAGS.
include(CheckCXXSourceCompiles)
include(CheckCXXSourceRuns)

set(QRT_LEGACY_FLAGS "")
set(QRT_LEGACY_IS_32BIT OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND NOT WIN32 AND NOT MSVC)
  set(CMAKE_REQUIRED_FLAGS "-m32")
  set(CMAKE_REQUIRED_LINK_OPTIONS "-m32")
  check_cxx_source_compiles("#include <cstdio>\nint main() { std::printf(\"x\"); }" QRT_HAVE_M32)
  if(QRT_HAVE_M32 AND NOT QRT_RELEASE)
    # Some kernels run no 32-bit x86 program (no IA-32 emulation). A tree whose tests run
    # QRT_Test then builds it natively, as without multilib; a release build stays 32-bit.
    check_cxx_source_runs("int main() { return 0; }" QRT_RUNS_M32)
  endif()
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(QRT_HAVE_M32 AND NOT QRT_RELEASE AND NOT QRT_RUNS_M32)
    message(STATUS "QRT_Test: this machine runs no 32-bit x86 program, so this tree builds "
                   "it natively with 32-bit semantics for its tests; release builds stay 32-bit")
  elseif(QRT_HAVE_M32)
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
