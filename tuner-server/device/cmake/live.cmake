# Live path of the device layer (tuner, streaming device, receive threads, partial TS,
# transcode presets): link needs and tests.
target_link_libraries(tuner_server_device PUBLIC tuner_server_broadcast tuner_server_runtime)
set(_live_tests ${CMAKE_CURRENT_SOURCE_DIR}/live/tests)
# The driver proxy started in the test's own process on the simulated tuner, and the live
# path's suite fixture over it: the live tests of several subsystems and three benchmarks
# share them, compiled once.
quarn_library(tuner_server_driver_fixture SOURCES ${_live_tests}/driver_fixture.cpp
  DEPS tuner_server_device usb_driver_proxy platform_tuner_device platform_foundation quarn_testing)
if(QUARN_BUILD_TESTS)
  quarn_library(tuner_server_live_path_fixture SOURCES ${_live_tests}/live_path_test.cpp
    DEPS tuner_server_driver_fixture tuner_server_device GTest::gtest)
endif()
quarn_test(device_live_test LABELS device-live unit
  SOURCES ${_live_tests}/ts_units.cpp ${_live_tests}/partializer_test.cpp
          ${_live_tests}/transcode_quality_test.cpp ${_live_tests}/stream_thread_test.cpp
          ${_live_tests}/tessim_test.cpp ${_live_tests}/platform_tuner_test.cpp
  DEPS tuner_server_device)
quarn_test(device_live_e2e_test LABELS device-live integration
  SOURCES ${_live_tests}/ts_units.cpp ${_live_tests}/live_e2e_test.cpp
  DEPS tuner_server_driver_fixture tuner_server_live_path_fixture tuner_server_device usb_driver_proxy TIMEOUT 120)
