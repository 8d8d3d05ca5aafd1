# BibTeX reading speed over a generated library of 20,000 entries.
# The generator is a library of its own so that other BibTeX benches reuse it.
add_library(bench_bibtex_generate STATIC ${CMAKE_CURRENT_LIST_DIR}/bibtex/generate.cpp)
target_include_directories(bench_bibtex_generate PUBLIC ${CMAKE_CURRENT_LIST_DIR}/bibtex)

add_executable(bench_bibtex ${CMAKE_CURRENT_LIST_DIR}/bibtex/main.cpp)
target_link_libraries(bench_bibtex PRIVATE vexo_cite bench_bibtex_generate)
