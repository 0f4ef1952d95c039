# The 32-bit MinGW build's second QRT_Test.exe, for a maker's ZEK_dps.dll whose functions are
# __stdcall, so that its users need not build: this source configured once more, with that
# convention and without tests, in stdcall/ of this build tree. Its program goes into the
# ZIP's folder stdcall\. Its own simulator DLL, beside it in stdcall/bin/, is for the tests.
set(QRT_STDCALL_PROGRAM OFF)
if(MINGW AND CMAKE_SIZEOF_VOID_P EQUAL 4 AND QRT_CALLING_CONVENTION STREQUAL "__cdecl"
   AND NOT QRT_DEVICE_IMPORT_LIBRARY)
  set(QRT_STDCALL_PROGRAM ON)
endif()
set(QRT_STDCALL_DIR ${PROJECT_BINARY_DIR}/stdcall)

if(QRT_STDCALL_PROGRAM)
  include(ExternalProject)
  ExternalProject_Add(qrt_stdcall_program
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${QRT_STDCALL_DIR}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
               -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
               -DQRT_CALLING_CONVENTION=__stdcall
               -DBUILD_TESTING=OFF
               -DQRT_RELEASE=${QRT_RELEASE}
    BUILD_BYPRODUCTS ${QRT_STDCALL_DIR}/bin/QRT_Test.exe
    # Installed stripped into stage/, as the ZIP's other programs are.
    INSTALL_COMMAND ${CMAKE_COMMAND} --install <BINARY_DIR> --prefix <BINARY_DIR>/stage --strip
    BUILD_ALWAYS ON)
  install(PROGRAMS ${QRT_STDCALL_DIR}/stage/QRT_Test.exe DESTINATION stdcall)
endif()

# Its tests, called once testing is on: the end-to-end table run on the __stdcall program
# and its __stdcall simulator, and the names it imports, which must be the __cdecl one's.
function(qrt_stdcall_program_tests)
  if(NOT QRT_STDCALL_PROGRAM OR NOT BUILD_TESTING OR NOT TARGET QRT_Test
     OR NOT CMAKE_CROSSCOMPILING_EMULATOR)
    return()
  endif()
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  string(REPLACE ";" "' '" emulator "'${CMAKE_CROSSCOMPILING_EMULATOR}'")
  add_test(NAME e2e_legacy_stdcall
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/e2e/run_e2e.py
                   --program ${QRT_STDCALL_DIR}/bin/QRT_Test.exe --rules legacy
                   --emulator "${emulator}" --crlf --max-command-line 32767)
  set_tests_properties(e2e_legacy_stdcall PROPERTIES LABELS "e2e" TIMEOUT ${QRT_LONG_TIMEOUT})
  add_test(NAME stdcall_program_imports
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DCDECL=$<TARGET_FILE:QRT_Test>
                   -DSTDCALL=${QRT_STDCALL_DIR}/bin/QRT_Test.exe
                   -P ${PROJECT_SOURCE_DIR}/cmake/CompareImports.cmake)
endfunction()
