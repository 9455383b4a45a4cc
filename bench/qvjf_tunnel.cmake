if(TARGET tv_app_remote_qvjf)
  quarn_bench(bench_qvjf_tunnel SOURCES ${CMAKE_CURRENT_LIST_DIR}/qvjf_tunnel_bench.cpp DEPS tv_app_remote_qvjf)
endif()
