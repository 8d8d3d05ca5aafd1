# bench_page_list: the reference list in the real program on the
# benches' synthetic library, driven through WebKitWebDriver with the page
# test kit. The program must carry its test hooks: in a Release build
#   cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DSCRIVELA_TESTS=OFF -DSCRIVELA_TEST_HOOKS=ON
#   cmake --build build/release --target bench_page_list && build/release/bench/bench_page_list
if(SCRIVELA_TEST_HOOKS)
  find_package(GTest QUIET)
  find_package(CURL QUIET)
  pkg_check_modules(BENCH_PAGE_GLIB IMPORTED_TARGET glib-2.0)
  if(GTest_FOUND AND CURL_FOUND AND BENCH_PAGE_GLIB_FOUND)
    add_executable(bench_page_list ${CMAKE_CURRENT_SOURCE_DIR}/page-list/main.cpp
                                   ${PROJECT_SOURCE_DIR}/tests/harness/harness.cpp
                                   ${PROJECT_SOURCE_DIR}/tests/harness/webdriver.cpp
                                   ${PROJECT_SOURCE_DIR}/tests/page/kit.cpp)
    target_include_directories(bench_page_list PRIVATE ${PROJECT_SOURCE_DIR}/tests/harness
                               ${PROJECT_SOURCE_DIR}/tests/page ${PROJECT_SOURCE_DIR}/tests/support)
    target_link_libraries(bench_page_list PRIVATE vexo_cite bench_synthetic nlohmann_json::nlohmann_json CURL::libcurl
                                                  GTest::gtest PkgConfig::BENCH_PAGE_GLIB)
    target_compile_definitions(bench_page_list PRIVATE
      SCRIVELA_PROGRAM="$<TARGET_FILE:scrivela>"
      SCRIVELA_COMMANDS="$<TARGET_FILE:scrivela_commands>"
      SCRIVELA_PAGE_HOST=""
      SCRIVELA_TEST_WM=""
      SCRIVELA_FRONTEND="${PROJECT_SOURCE_DIR}/frontend")
    add_dependencies(bench_page_list scrivela scrivela_commands)
  endif()
endif()
