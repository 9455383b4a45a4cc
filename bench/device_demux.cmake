# bench_device_demux: sections per second and MB/s of the default broadcast through the device
# demux with 20 active section filters (blocks of 1,024 timestamped packets).
quarn_bench(bench_device_demux SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_demux_bench.cpp
            DEPS tuner_server_device tools_tsgen)
