# Vantor programme scanner: one pass over every stream of the default broadcast (the file-fed
# test double, delivered as fast as it can be read), against receiver-probe guide reading the
# same files in the same run.
quarn_bench(bench_receiver_epgscan SOURCES ${CMAKE_CURRENT_LIST_DIR}/receiver_epgscan_bench.cpp
            DEPS tv_app_receiver_vantor_layer receiver_probe_demux tools_tsgen)
