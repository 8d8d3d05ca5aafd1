# bench_sync: a synthetic library synced up into the stand-in cloud over HTTP on
# 127.0.0.1, down into an empty second folder, then an idle run of each, and
# the "sync_now" command on an unchanged library.
if(TARGET vexo_cloud AND TARGET scrivela_core)
  find_program(SCRIVELA_PYTHON3 python3 HINTS /usr/bin REQUIRED)
  add_executable(bench_sync ${CMAKE_CURRENT_SOURCE_DIR}/sync/main.cpp)
  target_link_libraries(bench_sync PRIVATE scrivela_core vexo_cite vexo_cloud bench_synthetic)
  target_include_directories(bench_sync PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud)
  target_compile_definitions(bench_sync PRIVATE
    SCRIVELA_STANDIN="${CMAKE_SOURCE_DIR}/tests/cloud/standin.py"
    SCRIVELA_PYTHON="${SCRIVELA_PYTHON3}")
endif()
