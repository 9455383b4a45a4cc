# bench_guide_search: a word search of the whole programme guide (eight days of every service)
# against a plain substring scan of the same titles.
quarn_bench(bench_guide_search
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/guide_search_bench.cpp
  DEPS tv_app_ui_epg tv_app_model)
