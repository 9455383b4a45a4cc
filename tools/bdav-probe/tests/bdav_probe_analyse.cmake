# bdav-probe analyse as a user runs it, on clips of 1440x1080i MPEG-2 and H.264 with a PCR
# jump, against ffprobe's reading of the same clips.
quarn_test(bdav_probe_analyse_test LABELS bdav-seek integration TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bdav_probe_analyse_test.cpp)
if(TARGET bdav_probe_analyse_test)
  add_dependencies(bdav_probe_analyse_test bdav-probe)
endif()

# From outside: a title that quarn-server records on the simulated tuner, analysed as it lies.
quarn_test(bdav_probe_recorded_analyse_test LABELS bdav-seek integration TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bdav_probe_recorded_analyse_test.cpp
  DEPS dms_client tuner_server_proxy tuner_server_models_live tuner_server_runtime
       platform_ipc platform_defaults platform_foundation platform_tuner_device)
if(TARGET bdav_probe_recorded_analyse_test)
  add_dependencies(bdav_probe_recorded_analyse_test bdav-probe quarn-server UsbOstraDriver rec-client tsgen
                   settinginfo_default store_defaults io_preset_defaults)
endif()
