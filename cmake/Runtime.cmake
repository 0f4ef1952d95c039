# What the programs need at run time besides their device library.
#
# Their code uses only the C library: each argument is copied into a growable string on the
# C heap, not into a C++ string. Linked with --as-needed, a program names libstdc++ and
# libgcc_s only if something in it calls them, and the install_runtime test (tests/install)
# fails when it does. Loading and relocating the C++ runtime would cost a short run about
# as much again as all its other work on a device library that needs only the C library.
# Windows builds link every runtime in (cmake/Windows.cmake).
function(qrt_link_runtime target)
  if(NOT WIN32)
    target_link_options(${target} PRIVATE LINKER:--as-needed)
  endif()
endfunction()
