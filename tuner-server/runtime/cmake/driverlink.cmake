# Driver link (distributed-objects client, driver socket client) and the platform layer's tuner,
# stream and title functions over it: link needs and tests.
target_link_libraries(tuner_server_runtime PUBLIC platform_ipc platform_framing
                      platform_records platform_driver_protocol platform_foundation Scrivel)

set(_dl_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
quarn_test(driverlink_test LABELS driver-link unit
  SOURCES ${_dl_tests}/driverlink_socket_test.cpp ${_dl_tests}/driverlink_platform_test.cpp
          ${_dl_tests}/driverlink_fake_driver.cpp
  DEPS tuner_server_runtime)

# Against the real driver proxy program and its simulated tuner (built beside the tests).
quarn_test(driverlink_proxy_test LABELS driver-link integration
  SOURCES ${_dl_tests}/driverlink_proxy_test.cpp ${CMAKE_SOURCE_DIR}/platform/tuner-device/tests/ts_fixture.cpp
  DEPS tuner_server_runtime platform_broadcast
  UNITY_SKIP ${_dl_tests}/driverlink_proxy_test.cpp)
if(TARGET driverlink_proxy_test)
  add_dependencies(driverlink_proxy_test UsbOstraDriver tsgen)
endif()
