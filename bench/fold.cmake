# bench_fold: Library::state on a synthetic library against a bare read of the
# same files (simdjson is the bare read's parser).
find_package(simdjson REQUIRED)
add_executable(bench_fold ${CMAKE_CURRENT_SOURCE_DIR}/fold/main.cpp)
target_link_libraries(bench_fold PRIVATE vexo_cite bench_synthetic simdjson::simdjson)
