# Run by cpack after packing (CPACK_POST_BUILD_SCRIPTS), with the variables of
# cmake/CPackProject.cmake.in: every package is rewritten with fixed modes, as CPack gives
# its folders the packer's umask, and the tarball's and the ZIPs' members, which CPack
# writes in the order the file system lists them and owned by whoever packs, in name order
# and owned by root (cmake/normalize_archive.py); a Debian package's control file also gets
# the fields CPack cannot write.
foreach(file ${CPACK_PACKAGE_FILES})
  if(NOT file MATCHES "\\.(tar\\.gz|zip|deb)$")
    continue()
  endif()
  # A Debian package's added control fields are named by its file's first part.
  get_filename_component(name "${file}" NAME)
  string(REGEX REPLACE "_.*" "" name "${name}")
  if(NOT QRT_PYTHON3 OR NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(WARNING "${file} is left as CPack wrote it (python3 or a date missing): its "
                    "members' order and owners depend on this machine and user")
    continue()
  endif()
  execute_process(COMMAND "${QRT_PYTHON3}" "${QRT_SOURCE_DIR}/cmake/normalize_archive.py"
                          "$ENV{SOURCE_DATE_EPOCH}" "${file}" ${QRT_DEB_FIELDS_${name}}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Could not rewrite ${file} in a fixed order")
  endif()
endforeach()
