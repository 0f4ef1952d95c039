# What the Windows ZIP's documents say of this build: the README's table row of the program,
# aligned whatever its name's length, and of the __stdcall program where the build makes one
# (cmake/StdcallProgram.cmake); the simulator's README in its form for the ZIP.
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

# Writes the simulator's README as the ZIP holds it, with CR LF line ends: without the parts
# between the lines "<!-- not in the Windows ZIP -->" and "<!-- end -->", and with the text of
# each comment that starts with the line "<!-- in the Windows ZIP:" (up to the line "-->"),
# which the source tree and the Linux packages show as a comment.
# Cuts each part of text_var from a line open to the line close; keep: the part's own text
# stays in its place, else nothing.
function(qrt_cut_parts text_var open close keep)
  set(text "${${text_var}}")
  string(LENGTH "${open}" open_length)
  string(LENGTH "${close}" close_length)
  set(done "")
  while(TRUE)
    string(FIND "${text}" "${open}" begin)
    if(begin EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${text}" 0 ${begin} head)
    math(EXPR inner "${begin} + ${open_length}")
    string(SUBSTRING "${text}" ${inner} -1 rest)
    string(FIND "${rest}" "${close}" end)
    if(end EQUAL -1)
      message(FATAL_ERROR "'${open}' without '${close}'")
    endif()
    string(SUBSTRING "${rest}" 0 ${end} body)
    math(EXPR after "${end} + ${close_length}")
    string(SUBSTRING "${rest}" ${after} -1 text)
    string(APPEND done "${head}")
    if(keep)
      string(APPEND done "${body}")
    endif()
  endwhile()
  set(${text_var} "${done}${text}" PARENT_SCOPE)
endfunction()

# Writes the simulator's README as the ZIP holds it, with CR LF line ends: without the parts
# from a line "<!-- not in the Windows ZIP -->" to a line "<!-- end -->", and with the text of
# each comment from a line "<!-- in the Windows ZIP:" to a line "-->", which the source tree
# and the Linux packages show as a comment.
function(qrt_windows_simulator_readme input output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
  file(READ ${input} text)
  qrt_cut_parts(text "<!-- not in the Windows ZIP -->\n" "<!-- end -->\n" OFF)
  qrt_cut_parts(text "<!-- in the Windows ZIP:\n" "-->\n" ON)
  file(CONFIGURE OUTPUT ${output} CONTENT "${text}" @ONLY NEWLINE_STYLE CRLF)
endfunction()
