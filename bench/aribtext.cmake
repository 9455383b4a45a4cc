# bench_aribtext: MB/s of 8-unit code to UTF-8 on programme-guide-like text, side by side with
# libaribb24 on the same input with their ratio (and the Shift-JIS entry engine on it too).
quarn_bench(bench_aribtext SOURCES ${CMAKE_CURRENT_LIST_DIR}/aribtext_bench.cpp
            DEPS tuner_server_broadcast_aribtext)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(ARIBB24_BENCH QUIET IMPORTED_TARGET aribb24)
endif()
if(ARIBB24_BENCH_FOUND)
  target_link_libraries(bench_aribtext PRIVATE PkgConfig::ARIBB24_BENCH)
  target_compile_definitions(bench_aribtext PRIVATE ARIBTEXT_BENCH_ARIBB24=1)
endif()
