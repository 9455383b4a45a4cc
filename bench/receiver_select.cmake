# bench_receiver_select: seconds from execute 309 to the first-picture note of `receiver-probe
# engine` on a mapped default-broadcast BS service, as a ratio to the first picture of
# `receiver-probe platform` (the platform adapter and the stream player without the receiver
# engine and library) on the same file in the same run.
if(TARGET receiver-probe AND TARGET tsgen)
  quarn_bench(bench_receiver_select SOURCES ${CMAKE_CURRENT_LIST_DIR}/receiver_select_bench.cpp DEPS quarn_testing)
  if(TARGET bench_receiver_select)
    add_dependencies(bench_receiver_select receiver-probe tsgen)
  endif()
endif()
