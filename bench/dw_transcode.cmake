# bench_dw_transcode: the transcoder front end's whole transcode of bench_mpeg2's 1440x1080i
# stream against libavcodec decode, libswscale bilinear scale and libavcodec mpeg2video encode,
# one thread each and on all processors.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(DW_TRANSCODE_LAV QUIET IMPORTED_TARGET libavcodec libavutil libswscale)
endif()
find_program(DW_TRANSCODE_FFMPEG ffmpeg)
if(DW_TRANSCODE_LAV_FOUND AND DW_TRANSCODE_FFMPEG AND TARGET disc_writer_video_transcoder_mvt
   AND TARGET dw_transcoder_test_support)
  quarn_bench(bench_dw_transcode SOURCES ${CMAKE_CURRENT_LIST_DIR}/dw_transcode_bench.cpp
              DEPS disc_writer_video_transcoder_mvt dw_transcoder_test_support quarn_testing
                   PkgConfig::DW_TRANSCODE_LAV)
  target_compile_definitions(bench_dw_transcode PRIVATE MPEG2_BENCH_FFMPEG="${DW_TRANSCODE_FFMPEG}")
else()
  message(STATUS "libavcodec, libswscale or ffmpeg not found: bench_dw_transcode skipped")
endif()
