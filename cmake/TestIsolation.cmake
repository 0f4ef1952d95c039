# The device library that a test's programs load is the build's own, whatever the environment
# of `make test` or `ctest` holds: a maker's library named by LD_LIBRARY_PATH, installed with
# ldconfig, or a maker's DLL on PATH must never receive a call from the suite, which may run
# on a bench with instruments attached.
#
# Linux: LD_LIBRARY_PATH is the build's simulator folder, before anything else, and nothing is
# preloaded; the build's programs also carry a run path there, which the system's folders and
# ldconfig's cache only follow. A test that runs on another library (the benchmarks' do-nothing
# one, an installed tree) names that library itself. Windows, under Wine: a program loads the
# DLL in its own folder before any other, and Wine's additions to the search (WINEPATH, which
# goes on PATH, and WINEDLLPATH) are cleared. Tests/isolation proves it with a recording
# stand-in for the maker's library in each of those places.
#
# A tree whose path holds ':' or ';' runs no test: CMakeLists.txt refuses it first of all.
# Every test runs the simulator as qrt-sim does (QRT_SIM_LAUNCHER), so it says nothing of
# itself.
if(WIN32)
  set(QRT_TEST_ENVIRONMENT "WINEPATH=unset:" "WINEDLLPATH=unset:"
                           "QRT_SIM_LAUNCHER=set:qrt-sim")
else()
  set(QRT_TEST_ENVIRONMENT "LD_LIBRARY_PATH=set:${PROJECT_BINARY_DIR}/simulator"
                           "LD_PRELOAD=unset:" "QRT_SIM_LAUNCHER=set:qrt-sim")
endif()

# Called at the top of a directory's CMakeLists.txt: at the end of that directory, every test
# it added gets the environment above. The GoogleTest programs start no program and link
# their library (the recording fake, the simulator's code) in, so they need none.
function(qrt_isolate_tests)
  cmake_language(DEFER CALL qrt_isolate_directory_tests)
endfunction()

function(qrt_isolate_directory_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(tests)
    set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT_MODIFICATION
                 ${QRT_TEST_ENVIRONMENT})
  endif()
endfunction()

# How long the tables of many runs may take before CTest takes them for hung: each run under
# Wine costs a process start of its own, many times a native one's on a loaded machine.
if(WIN32)
  set(QRT_LONG_TIMEOUT 900)
else()
  set(QRT_LONG_TIMEOUT 300)
endif()
