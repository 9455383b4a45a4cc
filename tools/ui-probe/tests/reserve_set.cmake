# ui-probe reserve beside the launcher's set in a private network namespace (label
# ui-reservations): both kinds of reservation stored through their windows, checked in tuner
# server 0's own list with rec-client.
quarn_test(ui_probe_reserve_set_test LABELS ui-reservations integration LAUNCHER_SET TIMEOUT 90
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reserve_set_test.cpp NO_PCH
  DEPS platform_foundation platform_defaults)
if(TARGET ui_probe_reserve_set_test)
  add_dependencies(ui_probe_reserve_set_test ui-probe rec-client quarn-helper quarn-dms quarn-server UsbOstraDriver
                   tsgen settinginfo_default store_defaults io_preset_defaults tv_app_resources)
endif()
