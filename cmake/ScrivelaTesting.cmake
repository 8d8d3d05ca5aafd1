# What every test of ours starts with, and test discovery that passes it whole.

# Leaks are reported, and every undefined-behaviour report carries its stack.
set(SCRIVELA_TEST_ENVIRONMENT ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1)

# gtest_discover_tests with an environment whose every item arrives.
#   scrivela_discover_tests(<target> [ENVIRONMENT item...] [PROPERTIES name value...]
#                           [other gtest_discover_tests options])
# The module writes each property value into the generated test script
# through several unquoted list expansions; each splits at ";" and takes one
# level of backslashes away, so a plain list keeps only its first item. Eight
# backslashes before each ";" come out of those levels as the one ";" between
# two items (ctest.EveryTestHasItsWholeEnvironment checks the result).
function(scrivela_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ENVIRONMENT;PROPERTIES")
  set(environment ${SCRIVELA_TEST_ENVIRONMENT} ${arg_ENVIRONMENT})
  string(REPLACE ";" "\\\\\\\\\\\\\\\\;" environment "${environment}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${arg_UNPARSED_ARGUMENTS}
    PROPERTIES ENVIRONMENT "${environment}" ${arg_PROPERTIES})
endfunction()
