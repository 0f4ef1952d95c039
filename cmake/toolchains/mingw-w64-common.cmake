# Shared part of the MinGW-w64 cross toolchains; the including file sets QRT_MINGW_TRIPLE
# (x86_64-w64-mingw32 or i686-w64-mingw32) and CMAKE_SYSTEM_PROCESSOR first.
#
# Built programs (the tests, ctest, the end-to-end suite) run under Wine, in a prefix of
# their own inside the build tree: <build>/wineprefix.
set(CMAKE_SYSTEM_NAME Windows)

# The compilers of the POSIX thread model where installed side by side with the Win32 one
# (Debian installs both): its libstdc++ has std::mutex and std::thread, which GoogleTest
# needs. winpthread, which that libstdc++ uses, is linked in statically like the rest.
find_program(CMAKE_C_COMPILER NAMES ${QRT_MINGW_TRIPLE}-gcc-posix ${QRT_MINGW_TRIPLE}-gcc
             REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${QRT_MINGW_TRIPLE}-g++-posix ${QRT_MINGW_TRIPLE}-g++
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QRT_MINGW_TRIPLE}-windres)

# Headers and libraries from the MinGW tree only; programs (wine, python) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QRT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QRT_WINE wine)
if(QRT_WINE)
  set(QRT_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH
      "Wine prefix in which the built programs run")
  # scripts/wine-run: Wine with that prefix (created on first use), its own messages off.
  get_filename_component(QRT_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run"
                         ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${QRT_WINE_RUN}" "${QRT_WINEPREFIX}")
endif()
