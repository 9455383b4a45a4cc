# ui-probe guide --dump beside the launcher's set in a private network namespace (label
# guide-data): the guide store's week of every terrestrial service, its programmes against the
# EIT schedule in the broadcast's streams (titles by libaribb24), and its saved copy reloaded by
# a probe without a tuner.
quarn_test(ui_probe_guide_set_test LABELS guide-data integration LAUNCHER_SET TIMEOUT 90
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/guide_set_test.cpp NO_PCH
  DEPS platform_foundation platform_defaults aribb24)
if(TARGET ui_probe_guide_set_test)
  add_dependencies(ui_probe_guide_set_test ui-probe quarn-helper quarn-dms quarn-server UsbOstraDriver
                   tsgen settinginfo_default store_defaults io_preset_defaults tv_app_resources)
endif()
