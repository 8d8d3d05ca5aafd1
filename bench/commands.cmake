# bench_commands: the page's reading commands through the real dispatcher,
# JSON text included, against one fold of the same synthetic library.
add_executable(bench_commands ${CMAKE_CURRENT_SOURCE_DIR}/commands/main.cpp)
target_link_libraries(bench_commands PRIVATE scrivela_core vexo_cite bench_synthetic)
