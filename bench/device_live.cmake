# Receive path of the device layer: simulated tuner (fast and paced mode) through the driver
# proxy, the platform layer and the receive thread to the streaming device's reader.
set(_live_tests ${CMAKE_SOURCE_DIR}/tuner-server/device/live/tests)
quarn_bench(bench_device_live
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/device_live_bench.cpp
  DEPS tuner_server_driver_fixture tuner_server_device usb_driver_proxy quarn_testing)
if(TARGET bench_device_live)
  add_dependencies(bench_device_live tsgen)  # the driver fixture makes its broadcast
endif()
