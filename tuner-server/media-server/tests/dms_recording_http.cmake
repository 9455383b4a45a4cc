# A recorded title over quarn-dms's HTTP port from outside (label outside-faults): its length,
# its speed, its time seek and byte ranges, with the real programs in a private network
# namespace.
quarn_test(dms_recording_http_test LABELS outside-faults integration TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dms_recording_http_test.cpp
  DEPS dms_client tuner_server_proxy tuner_server_models_live tuner_server_runtime platform_ipc
       platform_defaults platform_foundation platform_tuner_device)
if(TARGET dms_recording_http_test)
  add_dependencies(dms_recording_http_test quarn-dms quarn-server UsbOstraDriver rec-client tsgen
                   settinginfo_default store_defaults io_preset_defaults)
endif()
