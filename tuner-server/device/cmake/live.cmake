# Live path of the device layer (tuner, streaming device, receive threads, partial TS,
# transcode presets): link needs and tests.
target_link_libraries(tuner_server_device PUBLIC tuner_server_broadcast tuner_server_runtime)
set(_live_tests ${CMAKE_CURRENT_SOURCE_DIR}/live/tests)
quarn_test(device_live_test LABELS device-live unit
  SOURCES ${_live_tests}/ts_units.cpp ${_live_tests}/partializer_test.cpp
          ${_live_tests}/transcode_quality_test.cpp ${_live_tests}/stream_thread_test.cpp
          ${_live_tests}/tessim_test.cpp ${_live_tests}/platform_tuner_test.cpp
  DEPS tuner_server_device)
quarn_test(device_live_e2e_test LABELS device-live integration
  SOURCES ${_live_tests}/ts_units.cpp ${_live_tests}/driver_fixture.cpp ${_live_tests}/live_path_test.cpp ${_live_tests}/live_e2e_test.cpp
  DEPS tuner_server_device usb_driver_proxy TIMEOUT 120)
