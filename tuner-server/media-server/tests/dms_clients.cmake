# The media server as its clients meet it: the set started by the run script on a blank home
# in a private network namespace, a GUPnP control point, ffprobe, slow clients and another
# user (python3-gi with gir1.2-gupnp-1.6 and gir1.2-gupnp-av-1.0, ffmpeg, setpriv).
quarn_test(dms_clients_test LABELS dms-clients integration LAUNCHER_SET TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dms_clients_test.cpp
  DEPS platform_foundation)
if(TARGET dms_clients_test)
  add_dependencies(dms_clients_test quarn-helper quarn-dms quarn-server UsbOstraDriver tsgen
                   settinginfo_default store_defaults io_preset_defaults)
endif()
