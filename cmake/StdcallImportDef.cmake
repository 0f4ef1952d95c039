# cmake -DINPUT=linker.def -DOUTPUT=import.def -P StdcallImportDef.cmake
#
# Turns the module definition that the MinGW linker writes for a DLL linked with --kill-at
# ("fnQRT_GetPhaseAngle = fnQRT_GetPhaseAngle@4 @11") into one that lists the decorated
# names ("fnQRT_GetPhaseAngle@4"), from which dlltool --kill-at makes an import library whose
# decorated symbols import the plain names.
file(STRINGS "${INPUT}" lines)
set(text "EXPORTS\n")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]*=[ \t]*([A-Za-z_][A-Za-z0-9_]*@[0-9]+)")
    string(APPEND text "    ${CMAKE_MATCH_1}\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${INPUT}: no decorated __stdcall export")
endif()
file(WRITE "${OUTPUT}" "${text}")
