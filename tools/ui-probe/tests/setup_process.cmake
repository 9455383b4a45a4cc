# The first start beside the driver proxy, quarn-server and quarn-dms in a private network
# namespace on an X server of its own: the wizard, ui-probe setup, the connection window, and
# the settings window (ui-probe settings) against the tuner. Three shards, one test each: each
# test starts its own set in its own namespace, /tmp and home, so each takes a set slot
# (LAUNCHER_SET). They keep a real-time slot (SERIAL) as well: with the system model's mend
# for a media-server scan during a live start they passed beside the whole suite on two
# processors, but under AddressSanitizer beside the whole suite on fifteen the settings' board
# scan after the guide update still ended once without the notices' titles.
quarn_test(tv_ui_setup_process_test LABELS ui-connection ui-settings integration LAUNCHER_SET SERIAL TIMEOUT 1000 SHARDS 3
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_process_test.cpp NO_PCH
  DEPS platform_foundation platform_defaults)
if(TARGET tv_ui_setup_process_test)
  add_dependencies(tv_ui_setup_process_test quarn-tv ui-probe quarn-dms quarn-server UsbOstraDriver tsgen
                   settinginfo_default store_defaults io_preset_defaults)
endif()
