# The connection window, the setup wizard, the scan pane and the small views (label
# ui-connection): the controllers' tables against fakes of the session and the tuner, and the
# views offscreen driven with QTest.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
set(_t ${CMAKE_CURRENT_SOURCE_DIR}/tests)
quarn_test(tv_ui_connection_test LABELS ui-connection unit
  SOURCES ${_t}/connection_test.cpp ${_t}/setting_panes_test.cpp NO_PCH
  DEPS tv_app_ui_settings tv_app_shell tv_app_standins)
quarn_test(tv_ui_connection_views_test LABELS ui-connection unit
  SOURCES ${_t}/connection_views_test.cpp ${_t}/setting_panes_views_test.cpp NO_PCH
  DEPS tv_app_ui_settings tv_app_shell tv_app_standins Qt6::Widgets Qt6::Test)

# The first start beside the driver proxy, quarn-server and quarn-dms in a private network
# namespace on an X server of its own: the wizard, ui-probe setup, the connection window.
quarn_test(tv_ui_setup_process_test LABELS ui-connection integration TIMEOUT 700 SERIAL
  SOURCES ${_t}/setup_process_test.cpp NO_PCH
  DEPS platform_foundation platform_defaults)
if(TARGET tv_ui_setup_process_test)
  add_dependencies(tv_ui_setup_process_test quarn-tv ui-probe quarn-dms quarn-server UsbOstraDriver tsgen
                   settinginfo_default store_defaults io_preset_defaults)
  # Beside other heavy tests the channel scan of the wizard has been seen to stall past the
  # probe's five minutes: it runs alone.
  set_tests_properties(tv_ui_setup_process_test PROPERTIES RUN_SERIAL TRUE)
endif()
