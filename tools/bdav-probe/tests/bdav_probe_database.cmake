# bdav-probe database and load as a user runs them, on packetized fixture clips, against the
# clips' analysis, ffprobe's key frames and a layout reader of the test's own.
quarn_test(bdav_probe_database_test LABELS bdav-database integration TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bdav_probe_database_test.cpp
  DEPS disc_writer_bdav_testing platform_foundation)
if(TARGET bdav_probe_database_test)
  add_dependencies(bdav_probe_database_test bdav-probe)
endif()

# From outside: two titles that quarn-server records on the simulated tuner (MPEG-2 1440x1080i,
# and H.264 given a PCR jump), packetized and written as a disc's database by bdav-probe.
quarn_test(bdav_probe_recorded_database_test LABELS bdav-database integration TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bdav_probe_recorded_database_test.cpp
  DEPS disc_writer_bdav_testing dms_client tuner_server_proxy tuner_server_models_live tuner_server_runtime
       platform_ipc platform_defaults platform_foundation platform_tuner_device)
if(TARGET bdav_probe_recorded_database_test)
  add_dependencies(bdav_probe_recorded_database_test bdav-probe quarn-server UsbOstraDriver rec-client tsgen
                   settinginfo_default store_defaults io_preset_defaults)
endif()
