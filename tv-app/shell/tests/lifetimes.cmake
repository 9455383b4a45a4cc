# Lifetimes under threads (label tv-lifetimes, also run under the sanitizers): Control's model
# behind the bridge's receive queue and the reconnection's switch. Compiled with only the
# bridge's server controller beside the model, so the ThreadSanitizer build needs no shell.
set(_t ${CMAKE_CURRENT_SOURCE_DIR}/tests)
quarn_test(tv_lifetimes_control_test LABELS tv-lifetimes unit
  SOURCES ${_t}/lifetimes_control_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/web_socket_server_controller.cpp NO_PCH
  DEPS tv_app_model tv_app_remote platform_websocket)
