quarn_test(usb_driver_proxy_test LABELS driver-proxy unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_test.cpp ${CMAKE_CURRENT_LIST_DIR}/read_ahead_test.cpp
  DEPS usb_driver_proxy)
# The read-ahead under ThreadSanitizer, built from its own source. Skipped when the whole build
# runs under AddressSanitizer, which cannot be combined with it.
if(NOT QUARN_SANITIZE)
  quarn_test(usb_driver_proxy_read_ahead_tsan_test LABELS driver-proxy unit NO_PCH
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/read_ahead_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/../read_ahead.cpp)
  if(TARGET usb_driver_proxy_read_ahead_tsan_test)
    target_compile_options(usb_driver_proxy_read_ahead_tsan_test PRIVATE -fsanitize=thread
                           -fno-omit-frame-pointer)
    target_link_options(usb_driver_proxy_read_ahead_tsan_test PRIVATE -fsanitize=thread)
  endif()
endif()
quarn_test(usb_driver_proxy_integration_test LABELS driver-proxy integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_proxy_test.cpp ${CMAKE_CURRENT_LIST_DIR}/program_test.cpp
          ${CMAKE_SOURCE_DIR}/platform/tuner-device/tests/ts_fixture.cpp
  DEPS usb_driver_proxy)
if(TARGET usb_driver_proxy_integration_test)
  add_dependencies(usb_driver_proxy_integration_test UsbOstraDriver tsgen)
endif()
quarn_test(usb_driver_socket_hostile_test LABELS links unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/socket_server_hostile_test.cpp
          ${CMAKE_SOURCE_DIR}/platform/tuner-device/tests/ts_fixture.cpp
  DEPS usb_driver_proxy)
