# Formatting 1,000 works in three styles, against the same items rendered by
# citeproc-js under node. Run from a Release build: build/.../bench/bench_csl.
pkg_check_modules(BENCH_CSL_JSC REQUIRED IMPORTED_TARGET javascriptcoregtk-4.1)
find_program(BENCH_CSL_NODE node)
if(NOT BENCH_CSL_NODE)
  message(STATUS "bench_csl left out: node is not installed")
  return()
endif()
add_executable(bench_csl ${CMAKE_CURRENT_SOURCE_DIR}/csl/main.cpp)
target_link_libraries(bench_csl PRIVATE vexo_cite PkgConfig::BENCH_CSL_JSC)
target_compile_definitions(bench_csl PRIVATE
  BENCH_CSL_NODE="${BENCH_CSL_NODE}"
  BENCH_CSL_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/csl/node_run.js"
  BENCH_CSL_CITEPROC="${CMAKE_SOURCE_DIR}/node_modules/citeproc/citeproc_commonjs.js"
  BENCH_CSL_DRIVER="${CMAKE_SOURCE_DIR}/packages/vexo-cite/src/csl_driver.js")
