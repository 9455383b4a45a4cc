quarn_bench(bench_ipc SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc_bench.cpp
            DEPS platform_ipc platform_framing)
