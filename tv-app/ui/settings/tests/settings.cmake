# The settings window and its panes (label ui-settings): the controllers against a fake tuner
# and machine, and the window's views offscreen driven with QTest.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
set(_t ${CMAKE_CURRENT_SOURCE_DIR}/tests)
quarn_test(tv_ui_settings_test LABELS ui-settings unit
  SOURCES ${_t}/setting_window_test.cpp NO_PCH
  DEPS tv_app_ui_settings tv_app_shell tv_app_standins platform_ipc)
quarn_test(tv_ui_settings_views_test LABELS ui-settings unit
  SOURCES ${_t}/setting_window_views_test.cpp NO_PCH
  DEPS tv_app_ui_settings tv_app_shell tv_app_standins Qt6::Widgets Qt6::Test)
quarn_test(tv_ui_settings_network_test LABELS ui-settings unit
  SOURCES ${_t}/network_mode_panes_test.cpp NO_PCH
  DEPS tv_app_ui_settings tv_app_shell tv_app_standins tv_app_model)
quarn_test(tv_ui_settings_messages_test LABELS ui-settings tv-strings unit
  SOURCES ${_t}/message_panes_test.cpp NO_PCH
  DEPS tv_app_ui_settings tv_app_shell tv_app_standins tv_app_model)
# The remote connection panes against a tuner and alerts of the test, and the connection
# window's choice of remote viewing by keyboard, offscreen (label remote-client).
quarn_test(tv_ui_remote_setting_test LABELS remote-client unit
  SOURCES ${_t}/remote_setting_panes_test.cpp ${_t}/remote_choice_view_test.cpp NO_PCH
  DEPS tv_app_ui_settings tv_app_shell tv_app_standins Qt6::Widgets Qt6::Test)
# The cloud-recording pane's texts and the window's offer of it, the sign-in pages and the
# cloud-recording setting window, its views offscreen (label cloud-recording).
quarn_test(tv_ui_cloud_rec_setting_test LABELS cloud-recording unit
  SOURCES ${_t}/cloud_rec_setting_pane_test.cpp ${_t}/cloud_rec_pages_test.cpp ${_t}/cloud_rec_views_test.cpp NO_PCH
  DEPS tv_app_ui_settings tv_app_shell tv_app_standins Qt6::Widgets Qt6::Test)
