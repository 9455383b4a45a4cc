# bench_dw_mpeg2_intra: the transcoder's MPEG-2 encoder coding 720x480 pictures as I pictures
# against libavcodec's mpeg2video encoder (gop_size 1) at the bit rate ours produced, one
# thread each, and the distortion kernels' SSE2 forms against their plain ones.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(DW_MPEG2_INTRA_LAV QUIET IMPORTED_TARGET libavcodec libavutil)
endif()
find_program(DW_MPEG2_INTRA_FFMPEG ffmpeg)
if(DW_MPEG2_INTRA_LAV_FOUND AND DW_MPEG2_INTRA_FFMPEG AND TARGET disc_writer_video_transcoder_encoder
   AND TARGET dw_transcoder_test_support)
  quarn_bench(bench_dw_mpeg2_intra SOURCES ${CMAKE_CURRENT_LIST_DIR}/dw_mpeg2_intra_bench.cpp
              DEPS disc_writer_video_transcoder_encoder dw_transcoder_test_support quarn_testing
                   PkgConfig::DW_MPEG2_INTRA_LAV)
  target_compile_definitions(bench_dw_mpeg2_intra PRIVATE MPEG2_BENCH_FFMPEG="${DW_MPEG2_INTRA_FFMPEG}")
else()
  message(STATUS "libavcodec or ffmpeg not found: bench_dw_mpeg2_intra skipped")
endif()
