# TS queue: bytes through one producer and one consumer thread, against memcpy of the same bytes.
quarn_bench(bench_tsqueue SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tsqueue_bench.cpp DEPS tv_app_stream_source)
