# ui-probe osd beside the launcher's set in a private network namespace (label ui-osd): the
# driver proxy stopped for 15 s while a service plays stalls the live stream: its screen error
# shows, and goes once the stream is back. SERIAL: its bounds are real time.
quarn_test(ui_probe_stall_set_test LABELS ui-osd integration LAUNCHER_SET SERIAL TIMEOUT 150
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stall_set_test.cpp NO_PCH
  DEPS platform_foundation platform_defaults)
if(TARGET ui_probe_stall_set_test)
  add_dependencies(ui_probe_stall_set_test ui-probe quarn-helper quarn-dms quarn-server UsbOstraDriver
                   tsgen settinginfo_default store_defaults io_preset_defaults tv_app_resources)
endif()
