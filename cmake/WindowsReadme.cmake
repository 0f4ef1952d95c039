# What the Windows ZIP's documents say of this build: the README's table row of the program,
# aligned whatever its name's length, and of the __stdcall program where the build makes one
# (cmake/StdcallProgram.cmake).
set(QRT_README_PAD "")
set(QRT_README_STDCALL_ROW "")
if(WIN32)
  # The first column of the table is 21 wide.
  if(QRT_BUILD_WIDE)
    set(name QRTTest_64.exe)
  else()
    set(name QRT_Test.exe)
  endif()
  string(LENGTH "${name}" length)
  math(EXPR pad "21 - ${length}")
  string(REPEAT " " ${pad} QRT_README_PAD)
  if(QRT_STDCALL_PROGRAM)
    set(QRT_README_STDCALL_ROW
        "  stdcall\\             QRT_Test.exe again, for a DLL of __stdcall functions")
  endif()
endif()
