# bdav-probe author as a user runs it, twice onto one disc folder, on packetized fixture clips
# (MPEG-2 1440x1080i, then H.264), read back by the test's layout reader and ffprobe; and the
# library's file mode analysing the first clip itself.
quarn_test(bdav_probe_author_test LABELS bdav-authoring integration TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bdav_probe_author_test.cpp
  DEPS disc_writer_bdav_authoring disc_writer_bdav_testing platform_foundation)
if(TARGET bdav_probe_author_test)
  add_dependencies(bdav_probe_author_test bdav-probe)
endif()

# From outside: two titles that quarn-server records on the simulated tuner (MPEG-2 1440x1080i,
# then H.264), packetized, authored onto a disc folder and appended by bdav-probe author.
quarn_test(bdav_probe_recorded_author_test LABELS bdav-authoring integration TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bdav_probe_recorded_author_test.cpp
  DEPS disc_writer_bdav_testing dms_client tuner_server_proxy tuner_server_models_live tuner_server_runtime
       platform_ipc platform_defaults platform_foundation platform_tuner_device)
if(TARGET bdav_probe_recorded_author_test)
  add_dependencies(bdav_probe_recorded_author_test bdav-probe quarn-server UsbOstraDriver rec-client tsgen
                   settinginfo_default store_defaults io_preset_defaults)
endif()
