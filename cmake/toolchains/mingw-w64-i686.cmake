# Cross build of the 32-bit program: QRT_Test.exe with the simulator as ZEK_dps.dll.
#   cmake --preset mingw-i686    (or -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-i686.cmake)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QRT_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# SSE2 arithmetic throughout, not the x87 unit: every float and double is rounded to its own
# precision, as in the 64-bit build (also in code built alongside, such as the unit tests).
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
