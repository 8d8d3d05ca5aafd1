# Writes the build facts of the About record as a C++ source, run by the build
# (cmake -P) every time. The file is rewritten only when a fact other than the
# build time changes, so an unchanged tree recompiles nothing and relinks
# nothing; "built" is then the time this build first saw these facts.
#
# In: SOURCE_DIR, OUTPUT, GIT (may be empty), SUITE_VERSION, RELEASE,
#     BUILD_NUMBER (empty: the number of commits), TARGET, PROFILE, SHELL.

# Git's messages in one language, and only SOURCE_DIR itself as the checkout:
# a copy of the tree inside some other repository must not take its commit.
set(ENV{LC_ALL} C)
get_filename_component(source_parent "${SOURCE_DIR}" DIRECTORY)
set(ENV{GIT_CEILING_DIRECTORIES} "${source_parent}")

set(git_failure "")
# Runs git in SOURCE_DIR; on failure keeps the first line of its message.
function(run_git out)
  if(git_failure)
    return()
  endif()
  if(NOT GIT)
    set(git_failure "git was not found" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND "${GIT}" --no-optional-locks -C "${SOURCE_DIR}" ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE error
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    string(REGEX REPLACE "\n.*" "" error "${error}")
    if(error STREQUAL "")
      set(error "git ${ARGV1} ended with ${status}")
    endif()
    set(git_failure "${error}" PARENT_SCOPE)
    return()
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

run_git(head rev-parse --verify HEAD)
run_git(commit_date log -1 --format=%cI HEAD)
run_git(changes status --porcelain)
run_git(commit_count rev-list --count HEAD)

if(git_failure)
  set(commit "")
  set(commit_date "")
  set(modified false)
  set(git_state "git failed: ${git_failure}")
  set(commit_count 0)
else()
  string(SUBSTRING "${head}" 0 10 commit)
  string(TOLOWER "${commit}" commit)
  if(changes STREQUAL "")
    set(modified false)
    set(git_state clean)
  else()
    set(modified true)
    set(git_state modified)
  endif()
endif()
if(BUILD_NUMBER STREQUAL "")
  set(BUILD_NUMBER "${commit_count}")
endif()

function(literal out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

set(fact_suite_version "${SUITE_VERSION}")
set(fact_release "${RELEASE}")
set(fact_build "${BUILD_NUMBER}")
set(fact_commit "${commit}")
set(fact_commit_date "${commit_date}")
set(fact_git_state "${git_state}")
set(fact_target "${TARGET}")
set(fact_profile "${PROFILE}")
set(fact_shell "${SHELL}")
set(facts "")
foreach(fact suite_version release build commit commit_date git_state target profile shell)
  literal(quoted "${fact_${fact}}")
  string(APPEND facts "    .${fact} = ${quoted},\n")
endforeach()
string(APPEND facts "    .modified = ${modified},\n")

# The facts as last written, beside the source, to compare without the time.
if(EXISTS "${OUTPUT}" AND EXISTS "${OUTPUT}.facts")
  file(READ "${OUTPUT}.facts" previous)
  if(previous STREQUAL facts)
    return()
  endif()
endif()

string(TIMESTAMP built "%Y-%m-%dT%H:%M:%SZ" UTC)
file(WRITE "${OUTPUT}"
  "// Written by the build from CMake and git; rewritten only when a fact changes.\n"
  "#include \"build_facts.hpp\"\n\n"
  "namespace vexo_about {\n\n"
  "const BuildFacts BUILD_FACTS = {\n"
  "${facts}"
  "    .built = \"${built}\",\n"
  "};\n\n"
  "}  // namespace vexo_about\n")
file(WRITE "${OUTPUT}.facts" "${facts}")
