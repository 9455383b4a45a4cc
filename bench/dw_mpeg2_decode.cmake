# bench_dw_mpeg2_decode: the transcoder's MPEG-2 decoder and picture scaler against libavcodec's
# mpeg2video and libswscale's bilinear scaling on bench_mpeg2's broadcast-like 1440x1080i
# stream, one thread each and on all processors.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(DW_MPEG2_BENCH_LAV QUIET IMPORTED_TARGET libavcodec libavutil libswscale)
endif()
find_program(DW_MPEG2_BENCH_FFMPEG ffmpeg)
if(DW_MPEG2_BENCH_LAV_FOUND AND DW_MPEG2_BENCH_FFMPEG AND TARGET disc_writer_video_transcoder_frontend
   AND TARGET dw_transcoder_test_support)
  quarn_bench(bench_dw_mpeg2_decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/dw_mpeg2_decode_bench.cpp
              DEPS disc_writer_video_transcoder_frontend mvt_probe_decode dw_transcoder_test_support
                   quarn_testing PkgConfig::DW_MPEG2_BENCH_LAV)
  target_compile_definitions(bench_dw_mpeg2_decode PRIVATE MPEG2_BENCH_FFMPEG="${DW_MPEG2_BENCH_FFMPEG}")
else()
  message(STATUS "libavcodec, libswscale or ffmpeg not found: bench_dw_mpeg2_decode skipped")
endif()
