# Which deliverables this build makes, and how they are built for Windows.
#
# Elsewhere a build makes both programs. On Windows a build makes the one program of its
# pointer size, with its device library: 64-bit QRTTest_64.exe with ZEK_dps64.dll, 32-bit
# QRT_Test.exe with ZEK_dps.dll (MinGW-w64 toolchain of that architecture, or Visual Studio
# with -A x64 / -A Win32). The program and the library land in one directory, since Windows
# loads a program's DLLs from the program's own directory, and the runtimes are linked in, so
# that the two files are all there is to ship.
if(NOT WIN32)
  set(QRT_BUILD_WIDE ON)
  set(QRT_BUILD_LEGACY ON)
  if(QRT_DEVICE_IMPORT_LIBRARY)
    message(FATAL_ERROR "QRT_DEVICE_IMPORT_LIBRARY is for Windows builds, which make one "
                        "program each; the device library here is the simulator")
  endif()
  return()
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QRT_BUILD_WIDE ON)
  set(QRT_BUILD_LEGACY OFF)
  message(STATUS "Windows 64-bit build: QRTTest_64.exe, device library ZEK_dps64.dll")
else()
  set(QRT_BUILD_WIDE OFF)
  set(QRT_BUILD_LEGACY ON)
  message(STATUS "Windows 32-bit build: QRT_Test.exe, device library ZEK_dps.dll")
endif()

# Empty: the programs link the simulator's import library, and the simulator's DLL is built
# beside them. A path: they link that import library instead (the maker's ZEK_dps64.lib or
# ZEK_dps.lib, for this build's architecture), and no simulator DLL is built, so that the
# maker's DLL copied beside the program is never overwritten.
set(QRT_DEVICE_IMPORT_LIBRARY "" CACHE FILEPATH
    "Import library of the device library to link instead of the simulator's")

# The calling convention of the device functions in 32-bit code, as the maker's header
# declares them (64-bit Windows has only one).
set(QRT_CALLING_CONVENTION "__cdecl" CACHE STRING
    "Calling convention of the device functions in the 32-bit build")
set_property(CACHE QRT_CALLING_CONVENTION PROPERTY STRINGS __cdecl __stdcall)
if(NOT QRT_CALLING_CONVENTION MATCHES "^(__cdecl|__stdcall)$")
  message(FATAL_ERROR "QRT_CALLING_CONVENTION must be __cdecl or __stdcall, "
                      "not '${QRT_CALLING_CONVENTION}'")
endif()

if(NOT CMAKE_RUNTIME_OUTPUT_DIRECTORY)
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()

if(MINGW)
  # libgcc, libstdc++ and winpthread linked in: no MinGW DLL beside the programs.
  add_link_options(-static)
elseif(MSVC)
  set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    add_compile_options(/arch:SSE2)  # the default of current compilers, made explicit
  endif()
endif()

# A cross build whose tests run under Wine (cmake/toolchains/): the prefix is created now,
# once, as that takes longer than the unit tests' listing at build time may.
if(QRT_WINE AND CMAKE_CROSSCOMPILING_EMULATOR AND (BUILD_TESTING OR NOT DEFINED BUILD_TESTING)
   AND NOT EXISTS "${QRT_WINEPREFIX}/system.reg")
  execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Could not create the Wine prefix ${QRT_WINEPREFIX}")
  endif()
endif()
