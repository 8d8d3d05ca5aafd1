# Identity keys of a large library, as a duplicates listing computes them.
add_executable(bench_identity_keys ${CMAKE_CURRENT_SOURCE_DIR}/identity/keys_for.cpp)
target_link_libraries(bench_identity_keys PRIVATE vexo_cite)
