# Installation and packages.
#
# Linux: the programs in bin/, the simulator libraries in a private folder of the project,
# found through a RUNPATH relative to the program ($ORIGIN), so an installed tree works
# wherever it is put and LD_LIBRARY_PATH can still put another library of the same name
# first. Windows: the program, its DLL and a short README side by side at the top of the
# tree, as Windows looks for a program's DLLs beside it.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME ostrel-phase-shifter-test)
set(QRT_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/ostrel-qrt)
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
  file(RELATIVE_PATH program_to_libs /${CMAKE_INSTALL_BINDIR} /${QRT_PRIVATE_LIBDIR})
  # The programs are linked once, with the installed tree's RUNPATH, and installed as they
  # are. A build-tree RUNPATH that the install step rewrites in place would end in empty
  # entries (CMake pads it with colons to the installed one's length), and an empty entry
  # is the working directory: every library would be looked for there first. The build
  # tree instead gets the installed layout: <build>/lib/ostrel-qrt (by default), where the
  # same RUNPATH leads from <build>/app, holds links to the simulator's libraries.
  get_filename_component(build_libs ${PROJECT_BINARY_DIR}/app/${program_to_libs} ABSOLUTE)
  file(RELATIVE_PATH build_to_libs ${PROJECT_BINARY_DIR} ${build_libs})
  if(build_to_libs MATCHES "^\\.\\./")
    message(FATAL_ERROR "The programs are built in app/ of the build tree; installed in "
                        "${CMAKE_INSTALL_BINDIR}/ they would look for their libraries "
                        "outside it")
  endif()
  file(MAKE_DIRECTORY ${build_libs})
  foreach(program ${QRT_PROGRAMS})
    # RUNPATH rather than RPATH: it is searched after LD_LIBRARY_PATH, not before.
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${program_to_libs}"
                                                BUILD_WITH_INSTALL_RPATH ON)
    target_link_options(${program} PRIVATE -Wl,--enable-new-dtags)
  endforeach()
  set(links "")
  foreach(library ${QRT_LIBRARIES})
    list(APPEND links COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:${library}>
                              ${build_libs}/$<TARGET_FILE_NAME:${library}>)
  endforeach()
  if(links)
    add_custom_target(qrt_build_tree_libraries ALL ${links} VERBATIM)
  endif()
  install(TARGETS ${QRT_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS ${QRT_LIBRARIES} LIBRARY DESTINATION ${QRT_PRIVATE_LIBDIR}
          NAMELINK_SKIP)
else()
  install(TARGETS ${QRT_PROGRAMS} ${QRT_LIBRARIES} RUNTIME DESTINATION .
          LIBRARY DESTINATION .)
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
    configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt
                   ${windows_docs}/README.txt @ONLY NEWLINE_STYLE CRLF)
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

if(WIN32)
  # Text for Windows readers ends its lines in CR LF (the simulator reads either). The
  # simulator's files hold no @VARIABLE@ for configure_file to replace: they are copied as
  # they are, but for their line ends.
  install(FILES ${windows_docs}/README.txt DESTINATION .)
  configure_file(${QRT_SIMULATOR_README} ${windows_docs}/README.simulator.md @ONLY
                 NEWLINE_STYLE CRLF)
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
