# bench_mpeg2_path: pictures per second through the video decoder wrapper's MPEG-2 path, as a
# ratio to bare MVD_decode of the same pictures in the same run.
find_program(MPEG2_PATH_BENCH_FFMPEG ffmpeg)
if(MPEG2_PATH_BENCH_FFMPEG AND TARGET tv_app_stream_decode)
  quarn_bench(bench_mpeg2_path SOURCES ${CMAKE_CURRENT_LIST_DIR}/mpeg2_path_bench.cpp
              DEPS tv_app_stream_decode tv_app_decoders_mpeg2)
  target_compile_definitions(bench_mpeg2_path PRIVATE MPEG2_PATH_BENCH_FFMPEG="${MPEG2_PATH_BENCH_FFMPEG}")
else()
  message(STATUS "ffmpeg not found: bench_mpeg2_path skipped")
endif()
