# Section server: sections per second from a tsgen file through the file demuxer, the section
# server and an EIT schedule observer, against the same file merely split into sections.
quarn_bench(bench_receiver_sections SOURCES ${CMAKE_CURRENT_LIST_DIR}/receiver_sections_bench.cpp
            DEPS tv_app_receiver_section_server receiver_probe_demux tools_tsgen)
