# The receive path in real time: pacing of the receive loop, and the live path with the
# simulated tuner in paced mode (CPU use measured from /proc: it takes a real-time slot,
# SERIAL).
set(_rt_tests ${CMAKE_CURRENT_SOURCE_DIR}/live/tests)
quarn_test(device_realtime_test LABELS realtime-receive integration
  SOURCES ${_rt_tests}/ts_units.cpp
          ${_rt_tests}/realtime_test.cpp
          ${CMAKE_SOURCE_DIR}/platform/tuner-device/tests/ts_fixture.cpp
  DEPS tuner_server_driver_fixture tuner_server_live_path_fixture tuner_server_device usb_driver_proxy TIMEOUT 120 SERIAL)
if(TARGET device_realtime_test)
  add_dependencies(device_realtime_test tsgen)  # the live-path fixture makes its broadcast
endif()
