# bench_dvd_start_codes: the DVD multiplexer's start-code scan (NextStartCode) over 64 MiB of
# MPEG-2 video made by ffmpeg, against a plain memchr-based scan of the same buffer in the same
# run; both must find the same start codes.
find_program(DVD_BENCH_FFMPEG ffmpeg)
if(DVD_BENCH_FFMPEG AND TARGET dw_dvd_mux)
  quarn_bench(bench_dvd_start_codes SOURCES ${CMAKE_CURRENT_LIST_DIR}/dvd_start_codes_bench.cpp
              DEPS dw_dvd_mux quarn_testing)
  target_compile_definitions(bench_dvd_start_codes PRIVATE DVD_BENCH_FFMPEG="${DVD_BENCH_FFMPEG}")
else()
  message(STATUS "ffmpeg not found: bench_dvd_start_codes skipped")
endif()
