# bench_receiver_text: SI texts of the generated default broadcast decoded to UTF-16 by the
# receiver library's CPsiSiCharDecoder, as a ratio to libaribb24 decoding the same texts in the
# same run (memcpy of the texts when libaribb24 is not installed).
quarn_bench(bench_receiver_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/receiver_text_bench.cpp
            DEPS platform_broadcast_text tools_tsgen)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(ARIBB24_RECEIVER_BENCH QUIET IMPORTED_TARGET aribb24)
endif()
if(ARIBB24_RECEIVER_BENCH_FOUND)
  target_link_libraries(bench_receiver_text PRIVATE PkgConfig::ARIBB24_RECEIVER_BENCH)
  target_compile_definitions(bench_receiver_text PRIVATE RECEIVER_TEXT_BENCH_ARIBB24=1)
endif()
