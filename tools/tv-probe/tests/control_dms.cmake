# Control in quarn-tv and in tv-probe control beside the set the run script starts (which scans
# every wave), in a private network namespace, the setup done: quarn-tv's main window and the
# probe tune, a terrestrial scan stores tsgen's services, a tuner-server restart is reported
# (label tv-control). Two shards: each test starts its own set.
quarn_test(tv_control_dms_test LABELS tv-control integration LAUNCHER_SET TIMEOUT 300 SHARDS 2
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/control_dms_test.cpp NO_PCH
  DEPS platform_foundation platform_defaults)
if(TARGET tv_control_dms_test)
  add_dependencies(tv_control_dms_test quarn-tv tv-probe quarn-helper quarn-dms quarn-server UsbOstraDriver
                   tsgen settinginfo_default store_defaults io_preset_defaults)
endif()
