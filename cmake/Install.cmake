# Installation and packages.
#
# An installed program finds its device library the platform's own way, as the maker's is
# installed: on Linux by the library search (no run path), on Windows beside the program.
# The simulator goes in a folder of its own that nothing searches, for the launcher qrt-sim.
# In the build tree an absolute run path leads to the simulator, removed when installing;
# CMake's own build run path ends in an empty entry, which means the working directory. A
# release tree (QRT_RELEASE, cmake/Reproducible.cmake) gives its programs none at all.
#
# Each file belongs to one component, and the Debian packages are made one per component
# (every component must be named, or CPack makes a package of the unnamed files): each
# program with its simulator library in a package of its architecture, and what both share,
# qrt-sim and the documents, in one for all architectures. The other packages hold every
# component.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME ostrel-phase-shifter-test)
# The Debian package of each component: the shared one keeps the project's name, so that its
# documents stay where they were.
set(QRT_DEB_NAME_common ${CPACK_PACKAGE_NAME})
set(QRT_DEB_NAME_qrttest64 ostrel-qrttest-64)
set(QRT_DEB_NAME_qrttest32 ostrel-qrt-test)
set(QRT_SIMULATOR_LIBDIR ${CMAKE_INSTALL_LIBDIR}/ostrel-qrt/simulator)
set(QRT_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})
set(QRT_VERSION ${PROJECT_VERSION})  # qrt-sim --version, the manual pages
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
# The component of a program and of its simulator library; the shared files' is "common".
set(QRT_COMPONENT_QRTTest_64 qrttest64)
set(QRT_COMPONENT_ZEK_dps64 qrttest64)
set(QRT_COMPONENT_QRT_Test qrttest32)
set(QRT_COMPONENT_ZEK_dps qrttest32)

if(NOT WIN32)
  set(QRT_SIMULATOR_BUILD_DIR ${PROJECT_BINARY_DIR}/simulator)
  set_target_properties(${QRT_LIBRARIES} PROPERTIES
                        LIBRARY_OUTPUT_DIRECTORY ${QRT_SIMULATOR_BUILD_DIR})
  # A program of the build tree (the benchmarks' floors too) finds the build's simulator.
  # RUNPATH rather than RPATH: LD_LIBRARY_PATH comes before it, so another library of the
  # same name can take its place.
  function(qrt_simulator_run_path target)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "" BUILD_WITH_INSTALL_RPATH ON)
    if(NOT QRT_RELEASE)
      target_link_options(${target} PRIVATE -Wl,--enable-new-dtags
                          "-Wl,-rpath,${QRT_SIMULATOR_BUILD_DIR}")
    endif()
  endfunction()
  foreach(program ${QRT_PROGRAMS})
    qrt_simulator_run_path(${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
            COMPONENT ${QRT_COMPONENT_${program}})
    if(NOT QRT_RELEASE)
      install(CODE "file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\")"
              COMPONENT ${QRT_COMPONENT_${program}})
    endif()
  endforeach()
  foreach(library ${QRT_LIBRARIES})
    install(TARGETS ${library} LIBRARY DESTINATION ${QRT_SIMULATOR_LIBDIR} NAMELINK_SKIP
            COMPONENT ${QRT_COMPONENT_${library}})
  endforeach()
  if(QRT_LIBRARIES)
    # The launcher finds the simulator relative to itself, so a moved tree keeps working.
    file(RELATIVE_PATH QRT_LAUNCHER_TO_SIMULATOR /${CMAKE_INSTALL_BINDIR}
         /${QRT_SIMULATOR_LIBDIR})
    set(QRT_LAUNCHER_TO_PROGRAMS .)
    # Each program comes with its own Debian package, and the tarball holds both.
    set(QRT_LAUNCHER_MISSING_PROGRAM "is not installed beside qrt-sim; nothing was run \
(Debian: its package is \$package)")
    configure_file(${PROJECT_SOURCE_DIR}/packaging/qrt-sim.in
                   ${PROJECT_BINARY_DIR}/packaging/installed/qrt-sim @ONLY)
    install(PROGRAMS ${PROJECT_BINARY_DIR}/packaging/installed/qrt-sim
                     ${PROJECT_SOURCE_DIR}/packaging/qrt-check
            DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT common)
    # The build tree's own, executable as built: the build's programs on the build's simulator
    # (make run, and a clone's first runs). In a block, as the manual page below describes
    # the installed one.
    block()
      file(RELATIVE_PATH QRT_LAUNCHER_TO_SIMULATOR ${PROJECT_BINARY_DIR}/packaging
           ${QRT_SIMULATOR_BUILD_DIR})
      file(RELATIVE_PATH QRT_LAUNCHER_TO_PROGRAMS ${PROJECT_BINARY_DIR}/packaging
           ${PROJECT_BINARY_DIR}/app)
      set(QRT_LAUNCHER_MISSING_PROGRAM "is not built; nothing was run (cmake --build \
${PROJECT_BINARY_DIR} builds both programs, make run only QRTTest_64)")
      configure_file(${PROJECT_SOURCE_DIR}/packaging/qrt-sim.in
                     ${PROJECT_BINARY_DIR}/packaging/qrt-sim @ONLY
                     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                      GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
      # Beside it, as a clone runs it: build/packaging/qrt-check.
      file(COPY ${PROJECT_SOURCE_DIR}/packaging/qrt-check
           DESTINATION ${PROJECT_BINARY_DIR}/packaging)
    endblock()
  endif()
else()
  # The program at the top, without a device library: the maker's DLL goes beside it.
  # A complete simulated copy in simulator/, which the launcher qrt-sim.cmd runs.
  install(TARGETS ${QRT_PROGRAMS} RUNTIME DESTINATION . COMPONENT common)
  if(QRT_LIBRARIES)
    install(TARGETS ${QRT_PROGRAMS} ${QRT_LIBRARIES} RUNTIME DESTINATION simulator
            LIBRARY DESTINATION simulator COMPONENT common)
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
    configure_file(${PROJECT_SOURCE_DIR}/packaging/qrt-check.cmd
                   ${windows_docs}/qrt-check.cmd @ONLY NEWLINE_STYLE CRLF)
  else()
    qrt_gzip(${page} ${page}.gz)
    set(QRT_COMPRESSED ${QRT_COMPRESSED} PARENT_SCOPE)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT ${QRT_COMPONENT_${QRT_PROGRAM}})
  endif()
endfunction()
qrt_program_docs(QRTTest_64 64 ZEK_dps64 QRT_Test "Its 32-bit sibling\n.B QRT_Test\n\
does the same with narrow arguments and the older option rules.")
qrt_program_docs(QRT_Test 32 ZEK_dps QRTTest_64 "Its 64-bit sibling\n.B QRTTest_64\n\
does the same with wide arguments and the current option rules.")

if(NOT WIN32 AND QRT_LIBRARIES)
  foreach(page qrt-sim qrt-check)
    configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1.in ${PROJECT_BINARY_DIR}/man/${page}.1
                   @ONLY)
    qrt_gzip(${PROJECT_BINARY_DIR}/man/${page}.1 ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
    install(FILES ${PROJECT_BINARY_DIR}/man/${page}.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT common)
  endforeach()
endif()

if(WIN32)
  # Text for Windows readers ends its lines in CR LF (the simulator reads either). The
  # example configurations hold no @VARIABLE@ for configure_file to replace: they are copied
  # as they are, but for their line ends.
  install(FILES ${windows_docs}/README.txt DESTINATION . COMPONENT common)
  if(QRT_LIBRARIES)
    install(PROGRAMS ${windows_docs}/qrt-sim.cmd DESTINATION . COMPONENT common)
  endif()
  if(QRT_PROGRAMS)
    install(PROGRAMS ${windows_docs}/qrt-check.cmd DESTINATION . COMPONENT common)
  endif()
  # The simulator's document for Windows readers: the ZIP's files and Windows paths alone.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-simulator-windows.txt
                 ${windows_docs}/README.simulator.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${windows_docs}/README.simulator.txt DESTINATION . COMPONENT common)
  foreach(example ${QRT_SIMULATOR_EXAMPLES})
    get_filename_component(name ${example} NAME)
    configure_file(${example} ${windows_docs}/examples/${name} @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${windows_docs}/examples/${name} DESTINATION examples COMPONENT common)
  endforeach()
else()
  set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  qrt_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${changelog})
  # Each Debian package has its copyright and changelog in a documentation folder of its
  # own name.
  foreach(component common qrttest64 qrttest32)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QRT_DEB_NAME_${component}}
            COMPONENT ${component})
  endforeach()
  install(FILES ${QRT_SIMULATOR_README} DESTINATION ${QRT_DOCDIR} RENAME README.simulator.md
          COMPONENT common)
  install(FILES ${QRT_SIMULATOR_EXAMPLES} DESTINATION ${QRT_DOCDIR}/examples COMPONENT common)
  add_custom_target(qrt_compressed_docs ALL DEPENDS ${QRT_COMPRESSED})
endif()

set(CPACK_PACKAGE_VENDOR "Ostrel phase shifter tools")
set(CPACK_PACKAGE_CONTACT "Ostrel phase shifter tools <tools@ostrel.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
# Folders the install creates get this mode whatever the packer's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Dates from the commit, and the archives' members in a fixed order with fixed owners.
find_program(QRT_PYTHON3 python3)
set(QRT_SOURCE_DIR ${PROJECT_SOURCE_DIR})
configure_file(${PROJECT_SOURCE_DIR}/cmake/CPackProject.cmake.in
               ${PROJECT_BINARY_DIR}/CPackProject.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProject.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/CPackNormalize.cmake)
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
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Each package depends on what its own programs and libraries load, as dpkg-shlibdeps
  # finds it; a program's package also on the shared one, whose qrt-sim is the only way to
  # its simulator.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_COMMON_PACKAGE_NAME ${QRT_DEB_NAME_common})
  set(CPACK_DEBIAN_COMMON_PACKAGE_ARCHITECTURE all)
  # A description's first line is its summary (CPACK_PACKAGE_DESCRIPTION_SUMMARY, which
  # CPack would put before every package's, stays unset).
  set(CPACK_DEBIAN_COMMON_DESCRIPTION "qrt-sim and documents for the Ostrel phase shifter programs
qrt-sim runs QRTTest_64 (package ${QRT_DEB_NAME_qrttest64}) or QRT_Test
(package ${QRT_DEB_NAME_qrttest32}) on the simulated device library
installed with it, in place of the maker's. This package also holds the
simulator's README and example configurations.")
  set(CPACK_DEBIAN_COMMON_PACKAGE_RECOMMENDS
      "${QRT_DEB_NAME_qrttest64} (= ${PROJECT_VERSION}) | ${QRT_DEB_NAME_qrttest32} (= ${PROJECT_VERSION})")
  foreach(row "qrttest64;QRTTest_64;64;amd64;wide arguments and the current option rules"
              "qrttest32;QRT_Test;32;i386;narrow arguments and the older option rules")
    list(GET row 0 component)
    list(GET row 1 program)
    list(GET row 2 bits)
    list(GET row 3 arch)
    list(GET row 4 rules)
    string(TOUPPER ${component} upper)
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${QRT_DEB_NAME_${component}})
    set(CPACK_DEBIAN_${upper}_PACKAGE_ARCHITECTURE ${arch})
    set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${QRT_DEB_NAME_common} (= ${PROJECT_VERSION})")
    set(CPACK_DEBIAN_${upper}_DESCRIPTION "${program}, the ${bits}-bit program for Ostrel digital phase shifters
${program} lists the attached Ostrel digital phase shifters, prints their
state, sends settings to one of them and watches its phase angle. It takes
${rules}.
It loads the maker's device library as the system finds it; the simulated
one installed with it stands in where no hardware is attached, through
qrt-sim (package ${QRT_DEB_NAME_common}).")
  endforeach()
endif()
include(CPack)
