# The JSON bridge of the HTML views (label tv-bridge): the web-socket server and its
# controller over real loopback sockets, and the dispatcher with its request table.
set(_t ${CMAKE_CURRENT_SOURCE_DIR}/tests)
quarn_test(tv_bridge_test LABELS tv-bridge unit
  SOURCES ${_t}/bridge_server_test.cpp ${_t}/bridge_dispatch_test.cpp
  DEPS tv_app_shell tv_app_standins)
# The menus and the notification handlers on their controllers, with window doubles.
quarn_test(tv_bridge_app_test LABELS tv-bridge unit
  SOURCES ${_t}/app_menus_test.cpp
  DEPS tv_app_shell tv_app_standins)
# The preview page in Qt WebEngine against the bridge (offscreen).
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
quarn_test(tv_bridge_html_test LABELS tv-bridge integration
  SOURCES ${_t}/bridge_html_test.cpp NO_PCH
  DEPS tv_app_shell tv_app_standins Qt6::Widgets Qt6::Test)
if(TARGET tv_bridge_html_test)
  add_dependencies(tv_bridge_html_test tv_app_resources)
endif()
