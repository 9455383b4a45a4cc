# ui-probe pages beside the launcher's set in a private network namespace (label
# tv-bridge-guide): the management window's HTML pages in the application against its bridge:
# the recordings quarn-dms holds, one played from its row, the programme list of day 0 with the
# broadcast's titles, a programme reserved from it and then listed by the reservation page.
quarn_test(ui_probe_pages_set_test LABELS tv-bridge-guide integration LAUNCHER_SET TIMEOUT 150
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pages_set_test.cpp NO_PCH
  DEPS platform_foundation platform_defaults)
if(TARGET ui_probe_pages_set_test)
  add_dependencies(ui_probe_pages_set_test ui-probe tv-probe rec-client quarn-helper quarn-dms quarn-server UsbOstraDriver
                   tsgen settinginfo_default store_defaults io_preset_defaults tv_app_resources)
endif()
