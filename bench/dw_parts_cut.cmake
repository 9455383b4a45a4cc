# bench_dw_parts_cut: 60 s of tsgen's 1440x1080i MPEG-2 broadcast through the partial-TS creator
# and the stream cutter in move-engine chunks, against libavformat's MPEG-TS demuxer reading the
# same bytes from memory in the same run. Goal: below the demuxer (both read headers, tables
# and time stamps only, and run inside every chunk of a move).
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(DW_PARTS_CUT_LAVF QUIET IMPORTED_TARGET libavformat libavcodec libavutil)
endif()
find_program(DW_PARTS_CUT_FFMPEG ffmpeg)
if(DW_PARTS_CUT_LAVF_FOUND AND DW_PARTS_CUT_FFMPEG AND TARGET disc_writer_move_cutter)
  quarn_bench(bench_dw_parts_cut SOURCES ${CMAKE_CURRENT_LIST_DIR}/dw_parts_cut_bench.cpp
              DEPS disc_writer_move_partial_ts disc_writer_move_cutter tools_tsgen quarn_testing
                   PkgConfig::DW_PARTS_CUT_LAVF)
else()
  message(STATUS "libavformat or ffmpeg not found: bench_dw_parts_cut skipped")
endif()
