# bench_guide_load: the control point's programme-guide store loading a BS guide stream,
# against a plain parse of the same bytes.
quarn_bench(bench_guide_load
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/guide_load_bench.cpp
  DEPS tv_app_network_tuner_guide)
