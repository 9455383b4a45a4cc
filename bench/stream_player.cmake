# bench_stream_player: CPU seconds per stream second of `stream-probe play` on a default-broadcast
# file with the null sink (the stream layer's root, player, workers and AV player), as a ratio
# to `stream-probe decode` of the same file in the same run.
if(TARGET stream-probe AND TARGET tsgen)
  quarn_bench(bench_stream_player SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_player_bench.cpp DEPS quarn_testing)
  if(TARGET bench_stream_player)
    add_dependencies(bench_stream_player stream-probe tsgen)
  endif()
endif()
