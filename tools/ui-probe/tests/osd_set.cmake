# ui-probe osd beside the launcher's set in a private network namespace (label ui-osd): a
# direct recording started from the live OSD reaches tuner server 0's list (rec-client), and a
# service whose stream file is gone shows a signal screen error.
quarn_test(ui_probe_osd_set_test LABELS ui-osd integration LAUNCHER_SET TIMEOUT 150
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/osd_set_test.cpp NO_PCH
  DEPS platform_foundation platform_defaults)
if(TARGET ui_probe_osd_set_test)
  add_dependencies(ui_probe_osd_set_test ui-probe rec-client quarn-helper quarn-dms quarn-server UsbOstraDriver
                   tsgen settinginfo_default store_defaults io_preset_defaults tv_app_resources)
endif()
