# Whole disc images: a 4 GiB image of local files streamed in 32-sector reads, against cat of
# the same files to /dev/null.
quarn_bench(bench_udf_image_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/udf_image_stream_bench.cpp
            DEPS disc_writer_udf quarn_testing)
