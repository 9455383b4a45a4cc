quarn_bench(bench_foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/foundation_bench.cpp
            DEPS platform_defaults platform_foundation)
