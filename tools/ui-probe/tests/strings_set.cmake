# ui-probe texts beside the launcher's set in a private network namespace, on an X server of
# the test's own (label tv-strings): the setup wizard's pages and then every window, menu, pane
# and alert the probe walks, once for a Japanese viewer and once for an English one (one shard
# each): no string-table miss, no key or identifier on screen, the viewer's language, and every
# text inside its control.
quarn_test(ui_probe_strings_set_test LABELS tv-strings integration LAUNCHER_SET TIMEOUT 180 SHARDS 2
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/strings_set_test.cpp NO_PCH
  DEPS platform_foundation platform_defaults)
if(TARGET ui_probe_strings_set_test)
  add_dependencies(ui_probe_strings_set_test ui-probe quarn-helper quarn-dms quarn-server UsbOstraDriver
                   tsgen settinginfo_default store_defaults io_preset_defaults tv_app_resources)
endif()
