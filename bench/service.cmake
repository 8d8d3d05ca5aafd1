# The citation service over real HTTP on 127.0.0.1: /v1/render of a
# 300-citation document and /v1/works searches over 20,000 works, against
# Library::state. Run from a Release build: build/.../bench/bench_service.
add_executable(bench_service ${CMAKE_CURRENT_SOURCE_DIR}/service/main.cpp)
target_link_libraries(bench_service PRIVATE vexo_cite vexo_cite_service bench_synthetic)
