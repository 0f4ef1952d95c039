# The 32-bit MinGW build's second QRT_Test.exe, for a maker's ZEK_dps.dll whose functions are
# __stdcall, so that its users need not build: this source configured once more, with that
# convention and without tests, in stdcall/ of this build tree. Its program goes into the
# ZIP's folder stdcall\. Its own simulator DLL, beside it in stdcall/bin/, is for the test:
# the end-to-end table run on the pair (test e2e_legacy_stdcall).
if(NOT (MINGW AND CMAKE_SIZEOF_VOID_P EQUAL 4 AND QRT_CALLING_CONVENTION STREQUAL "__cdecl"
        AND NOT QRT_DEVICE_IMPORT_LIBRARY))
  return()
endif()

include(ExternalProject)
set(QRT_STDCALL_DIR ${PROJECT_BINARY_DIR}/stdcall)
ExternalProject_Add(qrt_stdcall_program
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${QRT_STDCALL_DIR}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
             -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
             -DQRT_CALLING_CONVENTION=__stdcall
             -DBUILD_TESTING=OFF
  BUILD_BYPRODUCTS ${QRT_STDCALL_DIR}/bin/QRT_Test.exe
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)

install(PROGRAMS ${QRT_STDCALL_DIR}/bin/QRT_Test.exe DESTINATION stdcall)

if(BUILD_TESTING AND TARGET QRT_Test AND CMAKE_CROSSCOMPILING_EMULATOR)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  string(REPLACE ";" "' '" emulator "'${CMAKE_CROSSCOMPILING_EMULATOR}'")
  add_test(NAME e2e_legacy_stdcall
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/e2e/run_e2e.py
                   --program ${QRT_STDCALL_DIR}/bin/QRT_Test.exe --rules legacy
                   --emulator "${emulator}" --crlf --max-command-line 32767)
  set_tests_properties(e2e_legacy_stdcall PROPERTIES LABELS "e2e" TIMEOUT 300)
  # The maker's DLL exports plain names in either convention: both programs import the same.
  add_test(NAME stdcall_program_imports
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP}
                   -DCDECL=$<TARGET_FILE:QRT_Test> -DSTDCALL=${QRT_STDCALL_DIR}/bin/QRT_Test.exe
                   -P ${PROJECT_SOURCE_DIR}/cmake/CompareImports.cmake)
endif()
