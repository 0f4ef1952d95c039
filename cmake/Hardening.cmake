# The usual hardening of the optimized configurations (Release, RelWithDebInfo, MinSizeRel:
# the packages, and the builds the tests run on): stack protector, fortified C library
# calls, a read-only relocation table bound at start-up, position-independent executables.
# Each flag is used only when this compiler and linker take it, so each platform gets what
# applies to it: a PE linker has no relro or bind-now, and makes relocatable images with
# DEP (--dynamicbase, --nxcompat) by default; MSVC's defaults (/GS, /DYNAMICBASE,
# /NXCOMPAT) are already the hardened ones. The sanitizer and fuzz builds are left alone, as
# AddressSanitizer does its own checking of the calls that fortification would replace.
option(QRT_HARDEN "Build the optimized configurations with the usual hardening flags" ON)
if(NOT QRT_HARDEN OR QRT_SANITIZE OR QRT_FUZZ OR MSVC)
  return()
endif()

include(CheckCXXSourceCompiles)
include(CheckPIESupported)

# Whether a small program that uses a fortifiable call builds and links with these
# compile and link flags.
function(qrt_check_hardening_flags result compile_flags link_flags)
  set(CMAKE_REQUIRED_FLAGS "-O2 ${compile_flags}")
  set(CMAKE_REQUIRED_LINK_OPTIONS ${link_flags})
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles([[
#include <cstdio>
#include <cstring>
int main(int argc, char** argv) {
    char b[8];
    std::strncpy(b, argc > 1 ? argv[1] : "x", sizeof b);
    std::printf("%.8s", b);
}]] ${result})
endfunction()

set(QRT_HARDEN_COMPILE "")
set(QRT_HARDEN_LINK "")

# The stack protector is linked as well as compiled: MinGW-w64 takes its support library
# (libssp) from the link flag, and the fortified calls come from that library there.
qrt_check_hardening_flags(QRT_HAVE_STACK_PROTECTOR_STRONG "-fstack-protector-strong"
                          "-fstack-protector-strong")
if(QRT_HAVE_STACK_PROTECTOR_STRONG)
  list(APPEND QRT_HARDEN_COMPILE -fstack-protector-strong)
  list(APPEND QRT_HARDEN_LINK -fstack-protector-strong)
endif()

# Undefined first: some compilers predefine another level.
qrt_check_hardening_flags(QRT_HAVE_FORTIFY_SOURCE
                          "-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 ${QRT_HARDEN_COMPILE}"
                          "${QRT_HARDEN_LINK}")
if(QRT_HAVE_FORTIFY_SOURCE)
  list(APPEND QRT_HARDEN_COMPILE -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
endif()

if(WIN32)
  qrt_check_hardening_flags(QRT_HAVE_DYNAMICBASE "" "-Wl,--dynamicbase,--nxcompat")
  if(QRT_HAVE_DYNAMICBASE)
    list(APPEND QRT_HARDEN_LINK -Wl,--dynamicbase,--nxcompat)
  endif()
else()
  qrt_check_hardening_flags(QRT_HAVE_RELRO_NOW "" "-Wl,-z,relro,-z,now")
  if(QRT_HAVE_RELRO_NOW)
    list(APPEND QRT_HARDEN_LINK -Wl,-z,relro,-z,now)
  endif()
  # Programs as position-independent executables (-fPIE, -pie), libraries as -fPIC.
  check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES CXX)
  if(CMAKE_CXX_LINK_PIE_SUPPORTED)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  endif()
endif()

set(optimized "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
add_compile_options("$<${optimized}:${QRT_HARDEN_COMPILE}>")
add_link_options("$<${optimized}:${QRT_HARDEN_LINK}>")
