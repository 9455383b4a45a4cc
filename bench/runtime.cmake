# Runtime message queues: slot-queue send/receive between two tasks, against a plain
# mutex-and-condition queue.
quarn_bench(bench_runtime SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/runtime_bench.cpp DEPS tuner_server_runtime)
