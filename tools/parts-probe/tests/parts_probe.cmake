# parts-probe tables as a user runs it, on tsgen broadcasts and a recording of the BDAV
# fixtures, against psi-check's (libdvbpsi's) reading of the same files.
quarn_test(parts_probe_test LABELS partial-ts-input integration TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/parts_probe_test.cpp
  DEPS disc_writer_bdav_testing platform_foundation)
if(TARGET parts_probe_test)
  add_dependencies(parts_probe_test parts-probe psi-check tsgen)
endif()

# From outside: a title quarn-server records on the simulated tuner, fetched from quarn-dms
# over HTTP, in a private network namespace; its tables, and the partial stream made of it.
quarn_test(parts_probe_dms_test LABELS partial-ts-input partial-ts-output integration TIMEOUT 400
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/parts_probe_dms_test.cpp
  DEPS dms_client tuner_server_proxy tuner_server_models_live tuner_server_runtime platform_ipc platform_defaults
       platform_foundation platform_tuner_device)
if(TARGET parts_probe_dms_test)
  add_dependencies(parts_probe_dms_test parts-probe psi-check quarn-dms quarn-server UsbOstraDriver rec-client tsgen
                   settinginfo_default store_defaults io_preset_defaults)
endif()

# parts-probe create on tsgen HD broadcasts, read by psi-check, ffprobe and ffmpeg.
quarn_test(parts_create_test LABELS partial-ts-output integration TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/parts_create_test.cpp
  DEPS platform_foundation)
if(TARGET parts_create_test)
  add_dependencies(parts_create_test parts-probe psi-check tsgen)
endif()
