# bench_broadcast_demux: the default broadcast through the device demux, the filter controller
# and the demux manager with 20 section filters and a consumer that copies and releases;
# bytes/s, sections/s and the ratio to memcpy of the same bytes.
quarn_bench(bench_broadcast_demux SOURCES ${CMAKE_CURRENT_LIST_DIR}/broadcast_demux_bench.cpp
            DEPS tools_probe_harness tuner_server_broadcast tuner_server_device tools_tsgen)
