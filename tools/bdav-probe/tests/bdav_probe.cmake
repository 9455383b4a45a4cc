# bdav-probe packetize as a user runs it, on recordings of the BDAV fixtures.
quarn_test(bdav_probe_test LABELS bdav-packetizing integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bdav_probe_test.cpp
  DEPS disc_writer_bdav_testing platform_foundation)
if(TARGET bdav_probe_test)
  add_dependencies(bdav_probe_test bdav-probe)
endif()

# From outside: quarn-server records a title of an HD broadcast on the simulated tuner and
# bdav-probe packetize makes it a clip, read back by ffprobe and a buffer check of its own.
# (Label bdav-probe, not bdav-packetizing: under ThreadSanitizer the tuner server's recording
# stops at a lock-order report of its own, which is not the packetizer's.)
quarn_test(bdav_probe_recorded_test LABELS bdav-probe integration TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bdav_probe_recorded_test.cpp
  DEPS disc_writer_bdav_testing dms_client tuner_server_proxy tuner_server_models_live tuner_server_runtime
       platform_ipc platform_defaults platform_foundation platform_tuner_device)
if(TARGET bdav_probe_recorded_test)
  add_dependencies(bdav_probe_recorded_test bdav-probe quarn-server UsbOstraDriver rec-client tsgen
                   settinginfo_default store_defaults io_preset_defaults)
endif()
