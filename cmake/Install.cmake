# Installation and packages.
#
# An installed program finds its device library the platform's own way, as the maker's is
# installed: on Linux by the library search (no run path), on Windows beside the program.
# The simulator goes in a folder of its own that nothing searches, for the launcher qrt-sim.
# In the build tree an absolute run path leads to the simulator, removed when installing;
# CMake's own build run path ends in an empty entry, which means the working directory.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME ostrel-phase-shifter-test)
set(QRT_SIMULATOR_LIBDIR ${CMAKE_INSTALL_LIBDIR}/ostrel-qrt/simulator)
set(QRT_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})
set(QRT_PROGRAMS "")
set(QRT_LIBRARIES "")
foreach(target QRTTest_64 QRT_Test)
  if(TARGET ${target})
    list(APPEND QRT_PROGRAMS ${target})
  endif()
endforeach()
foreach(target ZEK_dps64 ZEK_dps)
  if(TARGET ${target})
    list(APPEND QRT_LIBRARIES ${target})
  endif()
endforeach()

if(NOT WIN32)
  set(QRT_SIMULATOR_BUILD_DIR ${PROJECT_BINARY_DIR}/simulator)
  set_target_properties(${QRT_LIBRARIES} PROPERTIES
                        LIBRARY_OUTPUT_DIRECTORY ${QRT_SIMULATOR_BUILD_DIR})
  # A program of the build tree (the benchmarks' floors too) finds the build's simulator.
  # RUNPATH rather than RPATH: LD_LIBRARY_PATH comes before it, so another library of the
  # same name can take its place.
  function(qrt_simulator_run_path target)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "" BUILD_WITH_INSTALL_RPATH ON)
    target_link_options(${target} PRIVATE -Wl,--enable-new-dtags
                        "-Wl,-rpath,${QRT_SIMULATOR_BUILD_DIR}")
  endfunction()
  foreach(program ${QRT_PROGRAMS})
    qrt_simulator_run_path(${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(CODE "file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\")")
  endforeach()
  install(TARGETS ${QRT_LIBRARIES} LIBRARY DESTINATION ${QRT_SIMULATOR_LIBDIR}
          NAMELINK_SKIP)
  if(QRT_LIBRARIES)
    # The launcher finds the simulator relative to itself, so a moved tree keeps working.
    file(RELATIVE_PATH QRT_LAUNCHER_TO_SIMULATOR /${CMAKE_INSTALL_BINDIR}
         /${QRT_SIMULATOR_LIBDIR})
    configure_file(${PROJECT_SOURCE_DIR}/packaging/qrt-sim.in
                   ${PROJECT_BINARY_DIR}/packaging/qrt-sim @ONLY)
    install(PROGRAMS ${PROJECT_BINARY_DIR}/packaging/qrt-sim
            DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
else()
  # The program at the top, without a device library: the maker's DLL goes beside it.
  # A complete simulated copy in simulator/, which the launcher qrt-sim.cmd runs.
  install(TARGETS ${QRT_PROGRAMS} RUNTIME DESTINATION .)
  if(QRT_LIBRARIES)
    install(TARGETS ${QRT_PROGRAMS} ${QRT_LIBRARIES} RUNTIME DESTINATION simulator
            LIBRARY DESTINATION simulator)
  endif()
endif()

# Debian wants manual pages and the changelog compressed, reproducibly (no name or time
# stamp in the archive).
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
set(QRT_COMPRESSED "")
function(qrt_gzip input output)
  add_custom_command(OUTPUT ${output} COMMAND gzip -9 -n -c ${input} > ${output}
                     DEPENDS ${input} VERBATIM)
  set(QRT_COMPRESSED ${QRT_COMPRESSED} ${output} PARENT_SCOPE)
endfunction()

# The simulator's README and its example configurations go with the programs: beside them
# on Windows, in the documentation folder elsewhere.
set(QRT_SIMULATOR_README ${PROJECT_SOURCE_DIR}/simulator/README.md)
file(GLOB QRT_SIMULATOR_EXAMPLES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/simulator/examples/*.cfg)
set(windows_docs ${PROJECT_BINARY_DIR}/packaging/windows)

# One program's documents: its manual page, from the one source that serves both, and on
# Windows, where a build makes one program, the README beside it. A program's library is
# named without prefix and suffix.
set(QRT_VERSION ${PROJECT_VERSION})
function(qrt_program_docs QRT_PROGRAM QRT_BITS library QRT_SIBLING QRT_SIBLING_TEXT)
  if(WIN32)
    set(QRT_LIBRARY ${library}.dll)
  else()
    set(QRT_LIBRARY lib${library}.so)
  endif()
  set(page ${PROJECT_BINARY_DIR}/man/${QRT_PROGRAM}.1)
  configure_file(${PROJECT_SOURCE_DIR}/man/program.1.in ${page} @ONLY)
  if(NOT TARGET ${QRT_PROGRAM})
    return()
  endif()
  if(WIN32)
    # One line, as configure_file gives a value's own line ends no CR.
    if(QRT_BITS EQUAL 64)
      set(QRT_CONVENTION "none to choose: 64-bit Windows has one")
    else()
      set(QRT_CONVENTION ${QRT_CALLING_CONVENTION})
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt
                   ${windows_docs}/README.txt @ONLY NEWLINE_STYLE CRLF)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/qrt-sim.cmd ${windows_docs}/qrt-sim.cmd
                   @ONLY NEWLINE_STYLE CRLF)
  else()
    qrt_gzip(${page} ${page}.gz)
    set(QRT_COMPRESSED ${QRT_COMPRESSED} PARENT_SCOPE)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endfunction()
qrt_program_docs(QRTTest_64 64 ZEK_dps64 QRT_Test "Its 32-bit sibling\n.B QRT_Test\n\
does the same with narrow arguments and the older option rules.")
qrt_program_docs(QRT_Test 32 ZEK_dps QRTTest_64 "Its 64-bit sibling\n.B QRTTest_64\n\
does the same with wide arguments and the current option rules.")

if(NOT WIN32 AND QRT_LIBRARIES)
  configure_file(${PROJECT_SOURCE_DIR}/man/qrt-sim.1.in ${PROJECT_BINARY_DIR}/man/qrt-sim.1 @ONLY)
  qrt_gzip(${PROJECT_BINARY_DIR}/man/qrt-sim.1 ${PROJECT_BINARY_DIR}/man/qrt-sim.1.gz)
  install(FILES ${PROJECT_BINARY_DIR}/man/qrt-sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

if(WIN32)
  # Text for Windows readers ends its lines in CR LF (the simulator reads either). The
  # simulator's files hold no @VARIABLE@ for configure_file to replace: they are copied as
  # they are, but for their line ends.
  install(FILES ${windows_docs}/README.txt DESTINATION .)
  if(QRT_LIBRARIES)
    install(PROGRAMS ${windows_docs}/qrt-sim.cmd DESTINATION .)
  endif()
  qrt_windows_simulator_readme(${QRT_SIMULATOR_README} ${windows_docs}/README.simulator.md)
  install(FILES ${windows_docs}/README.simulator.md DESTINATION .)
  foreach(example ${QRT_SIMULATOR_EXAMPLES})
    get_filename_component(name ${example} NAME)
    configure_file(${example} ${windows_docs}/examples/${name} @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${windows_docs}/examples/${name} DESTINATION examples)
  endforeach()
else()
  set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  qrt_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${changelog})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog}
          DESTINATION ${QRT_DOCDIR})
  install(FILES ${QRT_SIMULATOR_README} DESTINATION ${QRT_DOCDIR} RENAME README.simulator.md)
  install(FILES ${QRT_SIMULATOR_EXAMPLES} DESTINATION ${QRT_DOCDIR}/examples)
  add_custom_target(qrt_compressed_docs ALL DEPENDS ${QRT_COMPRESSED})
endif()

set(CPACK_PACKAGE_VENDOR "Ostrel phase shifter tools")
set(CPACK_PACKAGE_CONTACT "Ostrel phase shifter tools <tools@ostrel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "test and control program for Ostrel digital phase shifters")
set(CPACK_PACKAGE_DESCRIPTION
    "QRTTest_64 and QRT_Test list the attached Ostrel digital phase shifters,
print their state, send settings to one of them and watch its phase angle.
A simulated device library stands in for the maker's where no hardware is
attached.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win32)
  endif()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The programs need only the C library (tests/install/check_runtime.sh), the native one
  # and its i386 counterpart from the multilib packages; the simulator libraries they load
  # need the C++ runtime of their architecture as well.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1, libc6-i386 (>= 2.34), lib32stdc++6 (>= 12), lib32gcc-s1")
endif()
include(CPack)
