# Test-broadcast generator: the default streams must be quick to make, since tests and
# scripts/run make them on every run.
quarn_bench(bench_tsgen SOURCES ${CMAKE_CURRENT_LIST_DIR}/tsgen_bench.cpp DEPS tools_tsgen)
