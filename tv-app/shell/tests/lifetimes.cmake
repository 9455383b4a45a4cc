# Lifetimes under threads (label tv-lifetimes, also run under the sanitizers): Control's model
# behind the bridge's receive queue, its function controllers called from another thread and
# the reconnection's switch. Compiled with only the bridge's server controller beside the model,
# so the ThreadSanitizer build needs no shell.
set(_t ${CMAKE_CURRENT_SOURCE_DIR}/tests)
quarn_test(tv_lifetimes_control_test LABELS tv-lifetimes unit
  SOURCES ${_t}/lifetimes_control_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/web_socket_server_controller.cpp NO_PCH
  DEPS tv_app_model tv_app_remote platform_websocket)

# DaemonAccess against the real tuner server, stopped, continued and killed (its process
# signalled; SERIAL: the bounds are real time).
quarn_test(tv_lifetimes_server_test LABELS tv-lifetimes integration SERIAL TIMEOUT 120
  SOURCES ${_t}/lifetimes_server_test.cpp
  DEPS tv_app_shell tv_app_standins)
if(TARGET tv_lifetimes_server_test)
  add_dependencies(tv_lifetimes_server_test quarn-server UsbOstraDriver tsgen)
  set_property(GLOBAL APPEND PROPERTY QUARN_TESTS_OF_tv-lifetimes quarn-server UsbOstraDriver tsgen)
endif()
