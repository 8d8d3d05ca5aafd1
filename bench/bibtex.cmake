# BibTeX reading speed over a generated library of 20,000 entries. The
# generator (bench_bibtex_generate) is made beside the synthetic library, so
# that other BibTeX benches and the reader's tests reuse it.

add_executable(bench_bibtex ${CMAKE_CURRENT_LIST_DIR}/bibtex/main.cpp)
target_link_libraries(bench_bibtex PRIVATE vexo_cite bench_bibtex_generate)
