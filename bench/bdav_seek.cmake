# bench_bdav_seek: a 2 GiB clip of 1440x1080i MPEG-2 (192-byte source packets) analysed in
# 196,608-byte chunks, against `ffprobe -v quiet -count_packets -show_streams` of the same clip
# in the same run. Goal: faster than ffprobe (the analysis runs inside every write of a move).
find_program(BDAV_SEEK_BENCH_FFMPEG ffmpeg)
find_program(BDAV_SEEK_BENCH_FFPROBE ffprobe)
if(BDAV_SEEK_BENCH_FFMPEG AND BDAV_SEEK_BENCH_FFPROBE AND TARGET disc_writer_bdav_seek)
  quarn_bench(bench_bdav_seek SOURCES ${CMAKE_CURRENT_LIST_DIR}/bdav_seek_bench.cpp
              DEPS disc_writer_bdav_seek quarn_testing)
  target_compile_definitions(bench_bdav_seek PRIVATE BDAV_SEEK_BENCH_FFMPEG="${BDAV_SEEK_BENCH_FFMPEG}"
                             BDAV_SEEK_BENCH_FFPROBE="${BDAV_SEEK_BENCH_FFPROBE}")
else()
  message(STATUS "ffmpeg or ffprobe not found: bench_bdav_seek skipped")
endif()
