# bench_dw_mpeg2_encode: the transcoder's MPEG-2 encoder in the standard GOP mode (GOP 15, two B
# pictures) on a static 720x480 source with temporal noise against libavcodec's mpeg2video
# with the same GOP, zero motion and the same rates and buffer, one thread each.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(DW_MPEG2_ENCODE_LAV QUIET IMPORTED_TARGET libavcodec libavutil)
endif()
find_program(DW_MPEG2_ENCODE_FFMPEG ffmpeg)
if(DW_MPEG2_ENCODE_LAV_FOUND AND DW_MPEG2_ENCODE_FFMPEG AND TARGET disc_writer_video_transcoder_encoder
   AND TARGET dw_transcoder_test_support)
  quarn_bench(bench_dw_mpeg2_encode SOURCES ${CMAKE_CURRENT_LIST_DIR}/dw_mpeg2_encode_bench.cpp
              DEPS disc_writer_video_transcoder_encoder dw_transcoder_test_support quarn_testing
                   PkgConfig::DW_MPEG2_ENCODE_LAV)
  target_compile_definitions(bench_dw_mpeg2_encode PRIVATE MPEG2_BENCH_FFMPEG="${DW_MPEG2_ENCODE_FFMPEG}")
else()
  message(STATUS "libavcodec or ffmpeg not found: bench_dw_mpeg2_encode skipped")
endif()
