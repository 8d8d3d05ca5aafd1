# Duplicate proposals and the after-sync merge over a 50,000-work library.
file(GLOB BENCH_DEDUP_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/dedup/*.cpp)
add_executable(bench_dedup ${BENCH_DEDUP_SOURCES})
target_link_libraries(bench_dedup PRIVATE vexo_cite)
target_include_directories(bench_dedup PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/dedup)
