# The BDAV stream translator with its writer thread on a 2 GiB HD recording, against ffmpeg's
# remux of the same file into 192-byte packets in the same run.
quarn_bench(bench_bdav_packetize SOURCES ${CMAKE_CURRENT_LIST_DIR}/bdav_packetize_bench.cpp
            DEPS disc_writer_bdav disc_writer_bdav_testing)
