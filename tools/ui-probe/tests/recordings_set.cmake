# ui-probe recordings beside the launcher's set in a private network namespace, on an X server
# of its own (label ui-recordings): a recording made through Control is announced to the
# recordings tab, plays from its first row, and the player's framebuffer shows its picture; two
# timer recordings made with rec-client are announced to the list of recordings (label
# guide-data) and one deleted through it is gone after the refresh. Two shards: each suite
# starts its own set (the timer recordings' on a fast test clock).
quarn_test(ui_probe_recordings_set_test LABELS ui-recordings guide-data integration LAUNCHER_SET TIMEOUT 300 SHARDS 2
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recordings_set_test.cpp NO_PCH
  DEPS platform_foundation platform_defaults)
if(TARGET ui_probe_recordings_set_test)
  add_dependencies(ui_probe_recordings_set_test ui-probe tv-probe rec-client quarn-helper quarn-dms quarn-server UsbOstraDriver
                   tsgen settinginfo_default store_defaults io_preset_defaults tv_app_resources)
endif()
