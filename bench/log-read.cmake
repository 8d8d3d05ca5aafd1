# Reading a large library log: the read every write starts with.
add_executable(log_read_bench ${CMAKE_CURRENT_LIST_DIR}/log-read/main.cpp)
target_link_libraries(log_read_bench PRIVATE vexo_cite)
target_include_directories(log_read_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../packages/vexo-cite/src)
