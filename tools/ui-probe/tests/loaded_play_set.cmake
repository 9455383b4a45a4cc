# ui-probe osd beside the launcher's set while stress-ng keeps every processor busy (label
# ui-osd): a minute of live play shows no screen error. It loads the whole machine, so it runs
# alone (machine-alone, before the other tests), and only in the plain build: instrumented
# playback has no real-time bounds to keep.
if(NOT QUARN_SANITIZE AND NOT QUARN_SANITIZE_THREAD)
  quarn_test(ui_probe_loaded_play_set_test LABELS ui-osd integration machine-alone LAUNCHER_SET TIMEOUT 200
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/loaded_play_set_test.cpp NO_PCH
    DEPS platform_foundation platform_defaults)
  if(TARGET ui_probe_loaded_play_set_test)
    # The set's first scan is made before, by its own program (its time is not this one's).
    set_tests_properties(ui_probe_loaded_play_set_test PROPERTIES RUN_SERIAL TRUE FIXTURES_REQUIRED quarn_scanned_home)
    add_dependencies(ui_probe_loaded_play_set_test ui-probe quarn-helper quarn-dms quarn-server UsbOstraDriver
                     tsgen settinginfo_default store_defaults io_preset_defaults tv_app_resources)
  endif()
endif()
