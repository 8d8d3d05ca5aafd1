# Duplicate proposals and the after-sync merge over a 50,000-work library.
add_executable(bench_dedup ${CMAKE_CURRENT_SOURCE_DIR}/dedup/main.cpp)
target_link_libraries(bench_dedup PRIVATE vexo_cite bench_synthetic)
