# (also the tuner link's outside check: tv-probe link pairs with the set's media server)
# tv-probe channels against the set started by the run script, beside a GUPnP control point
# (python3-gi with gir1.2-gupnp-1.6), in a private network namespace.
quarn_test(tv_probe_test LABELS tv-model-values tv-link integration LAUNCHER_SET TIMEOUT 240
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tv_probe_test.cpp
  DEPS platform_foundation platform_defaults)
if(TARGET tv_probe_test)
  add_dependencies(tv_probe_test tv-probe quarn-helper quarn-dms quarn-server UsbOstraDriver tsgen
                   settinginfo_default store_defaults io_preset_defaults)
endif()
# A direct recording through Control beside the set (label tv-recordings): stopped, listed as
# finished in Control's list and by a GUPnP control point, played, read by ffprobe, deleted.
quarn_test(tv_direct_record_set_test LABELS tv-recordings integration LAUNCHER_SET TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/direct_record_set_test.cpp NO_PCH
  DEPS platform_foundation platform_defaults tools_tsgen)
if(TARGET tv_direct_record_set_test)
  add_dependencies(tv_direct_record_set_test tv-probe rec-client quarn-helper quarn-dms quarn-server UsbOstraDriver tsgen
                   settinginfo_default store_defaults io_preset_defaults)
endif()
