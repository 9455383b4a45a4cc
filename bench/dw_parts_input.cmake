# bench_dw_parts_input: 60 s of tsgen's 1440x1080i MPEG-2 broadcast through the partial-TS
# creator in move-engine chunks, against libavformat's MPEG-TS demuxer reading the same bytes
# from memory in the same run. Goal: well below the demuxer (the creator reads headers and
# tables only, and runs inside every chunk of a move).
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(DW_PARTS_BENCH_LAVF QUIET IMPORTED_TARGET libavformat libavcodec libavutil)
endif()
find_program(DW_PARTS_BENCH_FFMPEG ffmpeg)
if(DW_PARTS_BENCH_LAVF_FOUND AND DW_PARTS_BENCH_FFMPEG AND TARGET disc_writer_move_partial_ts)
  quarn_bench(bench_dw_parts_input SOURCES ${CMAKE_CURRENT_LIST_DIR}/dw_parts_input_bench.cpp
              DEPS disc_writer_move_partial_ts tools_tsgen quarn_testing PkgConfig::DW_PARTS_BENCH_LAVF)
else()
  message(STATUS "libavformat or ffmpeg not found: bench_dw_parts_input skipped")
endif()
