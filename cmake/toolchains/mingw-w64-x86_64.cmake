# Cross build of the 64-bit program: QRTTest_64.exe with the simulator as ZEK_dps64.dll.
#   cmake --preset mingw-x86_64    (or -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QRT_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
