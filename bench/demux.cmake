# bench_demux: a default-broadcast file through the ISDB demultiplexer, against reading the file.
quarn_bench(bench_demux SOURCES ${CMAKE_CURRENT_LIST_DIR}/demux_bench.cpp DEPS tv_app_stream_ts tools_tsgen)
