# The on-screen display's fade-out (toolkit-free), the OSD panel with its base view and
# controller (Qt), the live and recorded OSDs, the channel-change insert and the programme
# information panel; the tests (label ui-osd) drive the fade on a hand-driven clock and the views
# offscreen with QTest.
target_sources(tv_app_ui_player PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fadeout_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osd_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osd_bars.cpp
  ${CMAKE_CURRENT_LIST_DIR}/live_osd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/play_osd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/insert_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/information_panel_controller.cpp)
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
quarn_test(tv_fadeout_test LABELS ui-osd unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/fadeout_test.cpp NO_PCH
  DEPS tv_app_ui_player tv_app_model tv_app_standins)
quarn_test(tv_osd_panel_test LABELS ui-osd unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/osd_panel_test.cpp NO_PCH
  DEPS tv_app_ui_player tv_app_model tv_app_standins Qt6::Widgets Qt6::Test)
quarn_test(tv_live_osd_test LABELS ui-osd tv-strings unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/live_osd_test.cpp NO_PCH
  DEPS tv_app_ui_player tv_app_model tv_app_standins Qt6::Widgets Qt6::Test)
quarn_test(tv_play_osd_test LABELS ui-osd unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/play_osd_test.cpp NO_PCH
  DEPS tv_app_ui_player tv_app_model tv_app_standins Qt6::Widgets Qt6::Test)
quarn_test(tv_insert_view_test LABELS ui-osd unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/insert_view_test.cpp NO_PCH
  DEPS tv_app_ui_player tv_app_model tv_app_standins Qt6::Widgets Qt6::Test)
# The OSD beneath the player's HTML overlay in the real web engine (offscreen): where the page
# is clear the pointer reaches the OSD.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
quarn_test(tv_osd_overlay_test LABELS ui-osd unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/osd_overlay_test.cpp NO_PCH
  DEPS tv_app_ui_player tv_app_shell tv_app_model tv_app_standins platform_ui_web Qt6::Widgets Qt6::Test)
if(TARGET tv_osd_overlay_test)
  add_dependencies(tv_osd_overlay_test tv_app_resources)
endif()
