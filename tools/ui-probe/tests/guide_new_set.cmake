# The guide of a new set (label tv-strings): a blank home whose launcher's first start scans and
# collects the guide, the setup wizard through `ui-probe setup`, then quarn-tv alone on an X
# server of the test's own with no guide request: the guide it saves lists the programmes of
# every scanned terrestrial service, as the broadcast's EIT schedule gives them. It may take
# up to 6 minutes of the application's own (in practice well under one).
quarn_test(ui_probe_guide_new_set_test LABELS tv-strings integration LAUNCHER_SET TIMEOUT 480
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/guide_new_set_test.cpp NO_PCH
  DEPS platform_foundation platform_defaults aribb24)
if(TARGET ui_probe_guide_new_set_test)
  add_dependencies(ui_probe_guide_new_set_test quarn-tv ui-probe quarn-helper quarn-dms quarn-server UsbOstraDriver
                   tsgen settinginfo_default store_defaults io_preset_defaults tv_app_resources)
endif()
