# bench_epg: a terrestrial update-all of the programme guide on the simulated tuner in fast
# mode, against the broadcast time a receiver needs for the same schedule sections.
set(_live_tests ${CMAKE_SOURCE_DIR}/tuner-server/device/live/tests)
quarn_bench(bench_epg
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/epg_bench.cpp
  DEPS tuner_server_driver_fixture tuner_server_models_epg tools_probe_harness usb_driver_proxy tools_tsgen platform_tuner_device
       quarn_testing)
if(TARGET bench_epg)
  add_dependencies(bench_epg tsgen)
endif()
