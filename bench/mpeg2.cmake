# bench_mpeg2: 1440x1080i frames per second of MVD_decode and of libavcodec's mpeg2video on the
# same stream in one run (frame pictures by ffmpeg, field pictures by esgen), libavcodec on one
# thread and on N slice threads, every picture checked against libavcodec's.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(MPEG2_BENCH_LAVC QUIET IMPORTED_TARGET libavcodec libavutil)
endif()
find_program(MPEG2_BENCH_FFMPEG ffmpeg)
if(MPEG2_BENCH_LAVC_FOUND AND MPEG2_BENCH_FFMPEG AND TARGET tv_app_decoders_mpeg2)
  quarn_bench(bench_mpeg2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/mpeg2_bench.cpp
              DEPS tv_app_decoders_mpeg2 quarn_testing PkgConfig::MPEG2_BENCH_LAVC)
  add_dependencies(bench_mpeg2 esgen)
  target_compile_definitions(bench_mpeg2 PRIVATE MPEG2_BENCH_FFMPEG="${MPEG2_BENCH_FFMPEG}")
else()
  message(STATUS "libavcodec or ffmpeg not found: bench_mpeg2 skipped")
endif()
