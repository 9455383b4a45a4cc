# The busy gates and the system-manager, log-sender and recorder adaptors over doubles of the
# recorder, the programme guide and the settings, called directly and through the proxy with
# the test client.
quarn_test(dms_adaptor_gates_test LABELS dms-control unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/adaptor_gates_test.cpp
  DEPS tuner_server_media_server tuner_server_proxy dms_client platform_foundation)

# The scheduled-recording item's layout, its conversion from and to reservation records, and
# the host's copy of the list.
quarn_test(dms_srs_item_test LABELS dms-control unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scheduled_recording_item_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/scheduled_recording_host_list_test.cpp
  DEPS tuner_server_media_server_srs_item tuner_server_standins)

# The scheduled-recording adaptor over the real reservation scheduler (with the scheduler
# tests' double of its host interface), down to the host's copy of the list.
quarn_test(dms_srs_adaptor_test LABELS dms-control unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scheduled_recording_adaptor_test.cpp
          ${CMAKE_SOURCE_DIR}/tuner-server/models/recorder/recScheduler/tests/scheduler_double.cpp
  DEPS tuner_server_media_server tuner_server_proxy platform_foundation platform_defaults)

# The contents controller over doubles of the recorder's play-out and the system state.
quarn_test(dms_contents_controller_test LABELS dms-control unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/contents_controller_test.cpp
  DEPS tuner_server_media_server tuner_server_proxy platform_foundation)

# The vendor control adaptor over the real preferences, a queue standing for the model
# dispatcher and doubles of the system state.
quarn_test(dms_brisca_control_test LABELS dms-control unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/brisca_control_test.cpp
  DEPS tuner_server_media_server tuner_server_proxy platform_foundation)

# The recorder's entries of the back end's peers, installed by the recorder's registration.
quarn_test(dms_recorder_peers_test LABELS dms-control unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recorder_peers_test.cpp
  DEPS tuner_server_models_recorder tuner_server_standins)

# quarn-dms's live stream read by ffprobe, the URL found by a GUPnP control point, a record
# schedule created and deleted through the scheduled-recording service, and a title recorded by
# the running quarn-server streamed from a time, with the real programs in a private network
# namespace.
quarn_test(dms_stream_test LABELS dms-control integration TIMEOUT 600 SHARDS 2
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dms_stream_test.cpp
  DEPS dms_client tuner_server_proxy tuner_server_models_live tuner_server_runtime platform_ipc
       platform_defaults platform_foundation platform_tuner_device)
if(TARGET dms_stream_test)
  add_dependencies(dms_stream_test quarn-dms quarn-server UsbOstraDriver rec-client tsgen
                   settinginfo_default store_defaults io_preset_defaults)
endif()

# quarn-dms's record-schedule vocabulary over the scheduled-recording item.
quarn_test(dms_xsrs_test LABELS dms-control unit NO_PCH
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dms_xsrs_test.cpp
          ${CMAKE_SOURCE_DIR}/tuner-server/media-server/dms/dms_schedule.cpp
  DEPS platform_media_server dms_client tuner_server_proxy)
