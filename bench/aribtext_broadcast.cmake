# bench_aribtext_broadcast: 8-unit code to UTF-8 on the SDT and EIT strings of the generated
# default broadcast, against libaribb24 on the same strings (outputs compared after width
# folding) when it is installed.
quarn_bench(bench_aribtext_broadcast SOURCES ${CMAKE_CURRENT_LIST_DIR}/aribtext_broadcast_bench.cpp
            DEPS tuner_server_broadcast_aribtext tools_tsgen)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(ARIBB24_BROADCAST_BENCH QUIET IMPORTED_TARGET aribb24)
endif()
if(ARIBB24_BROADCAST_BENCH_FOUND)
  target_link_libraries(bench_aribtext_broadcast PRIVATE PkgConfig::ARIBB24_BROADCAST_BENCH)
  target_compile_definitions(bench_aribtext_broadcast PRIVATE ARIBTEXT_BENCH_ARIBB24=1)
endif()
