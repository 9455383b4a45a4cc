# The UDF write path: 1 GiB in 64 KiB calls through a file's extents, the partition and the
# packet cache onto a test medium, against pwrite of the same bytes to the same file system.
quarn_bench(bench_udf_write SOURCES ${CMAKE_CURRENT_LIST_DIR}/udf_write_bench.cpp
            DEPS disc_writer_udf_testing disc_writer_udf quarn_testing)
