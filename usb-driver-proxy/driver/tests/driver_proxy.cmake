quarn_test(usb_driver_proxy_test LABELS driver-proxy unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_test.cpp
  DEPS usb_driver_proxy)
quarn_test(usb_driver_proxy_integration_test LABELS driver-proxy integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_proxy_test.cpp ${CMAKE_CURRENT_LIST_DIR}/program_test.cpp
          ${CMAKE_SOURCE_DIR}/platform/tuner-device/tests/ts_fixture.cpp
  DEPS usb_driver_proxy)
add_dependencies(usb_driver_proxy_integration_test UsbOstraDriver tsgen)
quarn_test(usb_driver_socket_hostile_test LABELS links unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/socket_server_hostile_test.cpp
          ${CMAKE_SOURCE_DIR}/platform/tuner-device/tests/ts_fixture.cpp
  DEPS usb_driver_proxy)
