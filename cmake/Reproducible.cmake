# The same bytes from the same sources, wherever, whenever and by whomever they are built.
#
# Windows images carry no link time in any build. A tree configured with QRT_RELEASE (the
# release presets, from which `make install` and the packages come) also names neither its
# source nor its build folder in any file it makes, and gives its programs no run path to the
# build's simulator (cmake/Install.cmake): a run path removed when installing would leave the
# build folder's name behind in the string table. The archives' dates, owners and order are
# settled when packing (cmake/CPackProject.cmake).
if(MINGW)
  add_link_options(-Wl,--no-insert-timestamp)
endif()

option(QRT_RELEASE "Build for installing and packaging only: no build folder in any file, \
no run path to the build's simulator" OFF)
if(QRT_RELEASE AND NOT MSVC)
  # The build folder last, as the last match wins and it may lie inside the source folder.
  add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/="
                      "-ffile-prefix-map=${PROJECT_BINARY_DIR}/=")
endif()
