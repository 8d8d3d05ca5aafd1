# bench_commands: the page's reading commands through the real dispatcher,
# JSON text included, against one fold of the same synthetic library.
add_executable(bench_commands ${CMAKE_CURRENT_SOURCE_DIR}/commands/main.cpp
                              ${CMAKE_CURRENT_SOURCE_DIR}/commands/synthetic.cpp)
target_link_libraries(bench_commands PRIVATE scrivela_core vexo_cite)
target_include_directories(bench_commands PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/commands)
