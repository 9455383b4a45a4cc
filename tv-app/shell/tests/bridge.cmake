# The JSON bridge of the HTML views (label tv-bridge): the web-socket server and its
# controller over real loopback sockets, and the dispatcher with its request table.
set(_t ${CMAKE_CURRENT_SOURCE_DIR}/tests)
quarn_test(tv_bridge_test LABELS tv-bridge unit
  SOURCES ${_t}/bridge_server_test.cpp ${_t}/bridge_dispatch_test.cpp ${_t}/bridge_programs_test.cpp
  DEPS tv_app_shell tv_app_standins)
# The reservation requests over the reservation manager before a fake tuner, and the pushes
# from the application's notifications.
quarn_test(tv_bridge_guide_test LABELS tv-bridge-guide unit
  SOURCES ${_t}/bridge_reservations_test.cpp ${CMAKE_SOURCE_DIR}/tv-app/model/tests/reservation_fixture.cpp
  DEPS tv_app_shell tv_app_standins)
# The recorded contents and recorded playback requests (label tv-bridge-guide).
quarn_test(tv_bridge_recordings_test LABELS tv-bridge-guide unit
  SOURCES ${_t}/bridge_recordings_test.cpp DEPS tv_app_shell tv_app_standins)
if(TARGET tv_bridge_recordings_test)
  add_dependencies(tv_bridge_recordings_test tv_app_resources)
endif()
# The server controller under concurrent pushes, pages and destruction, compiled without the
# rest of the shell so the ThreadSanitizer build (label tv-threads) builds only it.
quarn_test(tv_bridge_threads_test LABELS tv-bridge tv-threads unit
  SOURCES ${_t}/bridge_threads_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/web_socket_server_controller.cpp
  DEPS platform_websocket platform_foundation)
# The menus and the notification handlers on their controllers, with window doubles.
quarn_test(tv_bridge_app_test LABELS tv-bridge unit
  SOURCES ${_t}/app_menus_test.cpp
  DEPS tv_app_shell tv_app_standins)
# The main window's tab view (offscreen).
quarn_test(tv_bridge_tabs_test LABELS tv-bridge unit
  SOURCES ${_t}/main_tabs_test.cpp NO_PCH
  DEPS tv_app_shell tv_app_standins)
# Beside the set the run script starts, in a network namespace: quarn-tv from outside on an X
# server of its own (the bridge from a raw client, GUPnP's reading of quarn-dms, the one window,
# its preview overlay and menus; then, beside another set, its recordings page and the disc
# writer), and the preview page in Qt WebEngine (offscreen) against the bridge over a store
# filled from quarn-dms. Three shards, one test each: each starts its own set in its own
# namespace and home, on a set slot (LAUNCHER_SET) as the other set checks.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
quarn_test(tv_bridge_process_test LABELS tv-bridge integration LAUNCHER_SET TIMEOUT 300 SHARDS 3
  SOURCES ${_t}/bridge_process_test.cpp ${_t}/bridge_html_test.cpp NO_PCH
  DEPS tv_app_shell tv_app_standins tv_app_network_tuner Qt6::Widgets Qt6::Test)
if(TARGET tv_bridge_process_test)
  add_dependencies(tv_bridge_process_test quarn-tv quarn-helper quarn-dms quarn-server UsbOstraDriver rec-client ui-probe cp-probe
                   tsgen settinginfo_default store_defaults io_preset_defaults tv_app_resources disc_writer_peer)
endif()
# The disc-writer hand-off: the recording dictionary, and the bridge's requests against the
# disc-writer stand-in (disc_writer_peer, installed as quarn-disc-writer in a test libexec).
if(QUARN_BUILD_TESTS)
  add_executable(disc_writer_peer ${_t}/disc_writer_peer.cpp)
  target_include_directories(disc_writer_peer PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(disc_writer_peer PRIVATE platform_ipc platform_foundation)
endif()
quarn_test(tv_disc_writer_test LABELS tv-bridge-guide ui-recordings tv-strings unit
  SOURCES ${_t}/disc_writer_test.cpp DEPS tv_app_shell tv_app_standins)
if(TARGET tv_disc_writer_test)
  add_dependencies(tv_disc_writer_test disc_writer_peer tv_app_resources)
endif()
# The management pages and the player page in Qt WebEngine (offscreen), loaded by the
# application's views against the real bridge and its server (label tv-bridge-guide; and
# tv-strings, for the pages in the viewer's language).
find_package(Qt6 REQUIRED COMPONENTS WebEngineWidgets)
quarn_test(tv_bridge_pages_test LABELS tv-bridge-guide tv-strings unit
  SOURCES ${_t}/bridge_pages_test.cpp ${CMAKE_SOURCE_DIR}/tv-app/model/tests/reservation_fixture.cpp NO_PCH
  DEPS tv_app_shell tv_app_standins platform_ui_web Qt6::WebEngineWidgets Qt6::Widgets Qt6::Test)
if(TARGET tv_bridge_pages_test)
  add_dependencies(tv_bridge_pages_test tv_app_resources)
endif()
