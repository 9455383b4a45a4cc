# The connection window, the setup wizard, the scan pane and the small views (label
# ui-connection): the controllers' tables against fakes of the session and the tuner, and the
# views offscreen driven with QTest.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test WebEngineWidgets)
set(_t ${CMAKE_CURRENT_SOURCE_DIR}/tests)
quarn_test(tv_ui_connection_test LABELS ui-connection tv-strings unit
  SOURCES ${_t}/connection_test.cpp ${_t}/setting_panes_test.cpp NO_PCH
  DEPS tv_app_ui_settings tv_app_shell tv_app_standins)
quarn_test(tv_ui_connection_views_test LABELS ui-connection unit
  SOURCES ${_t}/connection_views_test.cpp ${_t}/setting_panes_views_test.cpp NO_PCH
  DEPS tv_app_ui_settings tv_app_shell tv_app_standins Qt6::Widgets Qt6::Test Qt6::WebEngineWidgets
  UNITY_SKIP ${_t}/setting_panes_views_test.cpp)
if(TARGET tv_ui_connection_views_test)
  # The splash page is read from the build tree's resources.
  add_dependencies(tv_ui_connection_views_test tv_app_resources)
endif()

# The passcode window (label ui-player): its logic and its dialog offscreen. Its source is built
# into the player's library, whose viewer asks for it.
quarn_test(tv_ui_passcode_test LABELS ui-player unit
  SOURCES ${_t}/passcode_test.cpp NO_PCH
  DEPS tv_app_ui_player tv_app_shell tv_app_standins platform_ui Qt6::Widgets Qt6::Test)
# The viewing pane (label ui-player): its controller against a fake Control and passcode window.
quarn_test(tv_ui_view_setting_test LABELS ui-player unit
  SOURCES ${_t}/view_setting_pane_test.cpp NO_PCH
  DEPS tv_app_ui_settings tv_app_shell tv_app_standins)
