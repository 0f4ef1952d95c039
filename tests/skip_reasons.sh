#!/bin/sh
# Run by ctest after the tests (CTEST_CUSTOM_POST_TEST, in the build folder): one line for
# each test that was skipped, saying why, as CTest itself shows a skipped test's name only.
# A test skipped by its exit status (77) gives its reason on its last line, as
# "[WHO: ]skip: REASON" or "[WHO: ]skipped: REASON"; a GoogleTest test gives it in the lines
# after "FILE:LINE: Skipped".
# CTest writes its log to LastTest.log.tmp and puts it in LastTest.log's place once it has
# ended, after this has run.
log=Testing/Temporary/LastTest.log.tmp
[ -f "$log" ] || log=Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
    function report() {
        if (name == "") return
        if (gtest_skipped) print "Skipped " name ": " (gtest_reason == "" ? "(no reason given)" : gtest_reason)
        else if (match(last, /^([^ ]+: )?skip(ped)?: /)) print "Skipped " name ": " substr(last, RLENGTH + 1)
        name = ""
    }
    /^[0-9]+\/[0-9]+ Test: / { report(); name = $3; output = 0; gtest_skipped = 0; gtest_reason = ""; last = ""; next }
    name == "" { next }
    /^<end of output>$/ { output = 0; report(); next }
    output == 0 && /^-+$/ && seen_output { output = 1; seen_output = 0; next }
    output == 0 && /^Output:$/ { seen_output = 1; next }
    output == 0 { next }
    reading_reason && (/^$/ || /^\[  SKIPPED \]/) { reading_reason = 0 }
    reading_reason { gtest_reason = gtest_reason (gtest_reason == "" ? "" : " ") $0 }
    /: Skipped$/ { reading_reason = 1 }
    /^\[  SKIPPED \] / { gtest_skipped = 1 }
    { last = $0 }
' "$log"
exit 0
