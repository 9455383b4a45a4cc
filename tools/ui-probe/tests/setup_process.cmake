# The first start beside the driver proxy, quarn-server and quarn-dms in a private network
# namespace on an X server of its own: the wizard, ui-probe setup, the connection window, and
# the settings window (ui-probe settings) against the tuner. Three shards, one test each: each
# test starts its own set in its own namespace, /tmp and home, so each takes a set slot
# (LAUNCHER_SET). They keep a real-time slot (SERIAL) as well. The settings' board scan that
# ended under load without the notices' titles is mended (the control point took a tuner-state
# read from before the scan's start for its first step's end, and the tuner refused the next
# step as busy): under AddressSanitizer beside `stress-ng --cpu 6` on eight processors the
# board scan held in every run since. But there the shards still failed on waits that load
# stretches: the second four runs of ten, on the wizard's pairing (its browses timed out), the
# connection window not found within its 60 s, and the guide update ended as stopped (a live
# start of the application's own, the player page's tune of the last channel or the start made
# at connection, met the update's start and took the tuner from it; mended: the update holds
# the tuner from its asking, and the tuner holds back an update asked for while a live start is
# under way); the third once in nine, its first X server not started.
quarn_test(tv_ui_setup_process_test LABELS ui-connection ui-settings integration LAUNCHER_SET SERIAL TIMEOUT 1000 SHARDS 3
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_process_test.cpp NO_PCH
  DEPS platform_foundation platform_defaults)
if(TARGET tv_ui_setup_process_test)
  add_dependencies(tv_ui_setup_process_test quarn-tv ui-probe quarn-dms quarn-server UsbOstraDriver tsgen
                   settinginfo_default store_defaults io_preset_defaults)
endif()
