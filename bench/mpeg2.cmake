# bench_mpeg2: 1440x1080i frames per second of MVD_decode and of libavcodec's mpeg2video on the
# same stream in one run (one thread each, and the ratio), and libavcodec with slice threads.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(MPEG2_BENCH_LAVC QUIET IMPORTED_TARGET libavcodec libavutil)
endif()
find_program(MPEG2_BENCH_FFMPEG ffmpeg)
if(MPEG2_BENCH_LAVC_FOUND AND MPEG2_BENCH_FFMPEG AND TARGET tv_app_decoders_mpeg2)
  quarn_bench(bench_mpeg2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/mpeg2_bench.cpp
              DEPS tv_app_decoders_mpeg2 PkgConfig::MPEG2_BENCH_LAVC)
  target_compile_definitions(bench_mpeg2 PRIVATE MPEG2_BENCH_FFMPEG="${MPEG2_BENCH_FFMPEG}")
else()
  message(STATUS "libavcodec or ffmpeg not found: bench_mpeg2 skipped")
endif()
