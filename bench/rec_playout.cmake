# Recorded-stream output: a title recorded on the simulated tuner in fast mode played out into
# the TS output's reader, against a plain read of the same title file.
set(_live_tests ${CMAKE_SOURCE_DIR}/tuner-server/device/live/tests)
quarn_bench(bench_rec_playout
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rec_playout_bench.cpp
  DEPS tuner_server_driver_fixture tuner_server_models_recorder tuner_server_standins tuner_server_device usb_driver_proxy
       platform_tuner_device quarn_testing)
if(TARGET bench_rec_playout)
  add_dependencies(bench_rec_playout tsgen)  # the driver fixture makes its broadcast
endif()
