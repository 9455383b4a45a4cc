# ui-probe reserve --until-recording beside the launcher's set on a fast test clock, in a
# private network namespace (label ui-reservations): a programme reservation stored through its
# window records when its programme starts.
quarn_test(ui_probe_reserve_record_set_test LABELS ui-reservations integration LAUNCHER_SET TIMEOUT 90
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reserve_record_set_test.cpp NO_PCH
  DEPS platform_foundation platform_defaults tools_tsgen)
if(TARGET ui_probe_reserve_record_set_test)
  add_dependencies(ui_probe_reserve_record_set_test ui-probe rec-client quarn-helper quarn-dms quarn-server UsbOstraDriver
                   tsgen settinginfo_default store_defaults io_preset_defaults tv_app_resources)
endif()
