# The disc writer's sector pool: 1- and 16-sector buffers taken and given back on four threads,
# against operator new[] of the same sizes in the same run.
quarn_bench(bench_dw_sector_pool SOURCES ${CMAKE_CURRENT_LIST_DIR}/dw_sector_pool_bench.cpp
            DEPS disc_writer_base_odfs)
