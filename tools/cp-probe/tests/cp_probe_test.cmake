# The control point against quarn-dms with the real programs in a private network namespace,
# through cp-probe and in process, and beside a GUPnP control point (python3-gi with
# gir1.2-gupnp-1.6 and gir1.2-gupnp-av-1.0).
quarn_test(cp_probe_test LABELS control-point integration TIMEOUT 240 SHARDS 2
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cp_probe_test.cpp NO_PCH
  DEPS tv_app_network_tuner platform_foundation)
if(TARGET cp_probe_test)
  add_dependencies(cp_probe_test cp-probe quarn-dms quarn-server UsbOstraDriver tsgen)
endif()

# An action to a device that never answers: the library's 30 s time-out, in a program of its own.
quarn_test(cp_timeout_test LABELS control-point integration TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cp_timeout_test.cpp NO_PCH
  DEPS tv_app_network_tuner)

# The subscriptions' requests on the wire, to a test device in a private network namespace.
quarn_test(cp_subscribe_test LABELS control-point integration TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cp_subscribe_test.cpp NO_PCH
  DEPS tv_app_network_tuner)

# The content finder lists a title that quarn-server recorded for a rec-client reservation.
quarn_test(cp_recordings_test LABELS cp-data nt-provider integration TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cp_recordings_test.cpp
  DEPS tuner_server_models_live tuner_server_runtime platform_foundation platform_defaults dms_client
       tv_app_network_tuner)
if(TARGET cp_recordings_test)
  add_dependencies(cp_recordings_test cp-probe quarn-dms quarn-server UsbOstraDriver rec-client tsgen
                   settinginfo_default store_defaults io_preset_defaults)
endif()
quarn_libupnp_tsan_suppressions(cp_probe_test.shard0 cp_probe_test.shard1 cp_timeout_test cp_subscribe_test
                                cp_recordings_test)
