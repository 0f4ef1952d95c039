# cmake -DOBJDUMP=objdump -DCDECL=a.exe -DSTDCALL=b.exe -P CompareImports.cmake
#
# Fails unless both programs import the same names from the device library, every one a
# plain fnQRT_ name: the __stdcall program takes the DLL that the __cdecl one takes, but for
# the convention.
function(device_imports program out)
  execute_process(COMMAND ${OBJDUMP} -p ${program} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${program} failed")
  endif()
  string(REGEX MATCHALL "[ \t][0-9a-fA-F]+[ \t]+fnQRT_[^ \t\r\n]*" rows "${dump}")
  set(names "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE ".*[ \t]" "" name "${row}")
    list(APPEND names ${name})
  endforeach()
  list(SORT names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

device_imports(${CDECL} cdecl)
device_imports(${STDCALL} stdcall)
list(LENGTH cdecl count)
if(count EQUAL 0)
  message(FATAL_ERROR "${CDECL} imports no fnQRT_ function")
endif()
if(NOT cdecl STREQUAL stdcall)
  message(FATAL_ERROR "the programs import different names:\n  ${CDECL}: ${cdecl}\n"
                      "  ${STDCALL}: ${stdcall}")
endif()
foreach(name IN LISTS stdcall)
  if(NOT name MATCHES "^fnQRT_[A-Za-z]+$")
    message(FATAL_ERROR "${STDCALL} imports the decorated name ${name}")
  endif()
endforeach()
message(STATUS "Both programs import the same ${count} plain names")
