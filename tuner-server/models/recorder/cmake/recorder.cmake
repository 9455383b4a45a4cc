# The recorder model, its scheduler adaptor and the recorded-contents index: tests in the live
# harness on the injected clock.
set(_rec_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
quarn_test(models_recorder_test LABELS recorder integration
  SOURCES ${_rec_tests}/recorder_fixture.cpp ${_rec_tests}/recorder_requests_test.cpp
  DEPS tools_probe_harness tuner_server_models_recorder tuner_server_standins TIMEOUT 120)

# The recorder's interface entries in the live harness.
quarn_test(models_recorder_gaps_test LABELS server-gaps integration
  SOURCES ${_rec_tests}/recorder_fixture.cpp ${_rec_tests}/recorder_interface_test.cpp
  DEPS tools_probe_harness tuner_server_models_recorder tuner_server_standins TIMEOUT 120)

# A recording on the simulated tuner (the driver proxy in this process), checked with
# libaribb24 and ffprobe.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(REC_ARIBB24 QUIET IMPORTED_TARGET aribb24)
endif()
if(REC_ARIBB24_FOUND)
  quarn_test(models_recorder_recording_test LABELS recorder integration
    SOURCES ${_rec_tests}/recorder_fixture.cpp ${_rec_tests}/recorder_recording_test.cpp
    DEPS tuner_server_driver_fixture tools_probe_harness tuner_server_models_recorder tuner_server_standins usb_driver_proxy
         tools_tsgen platform_tuner_device PkgConfig::REC_ARIBB24 TIMEOUT 180)
  if(TARGET models_recorder_recording_test)
    add_dependencies(models_recorder_recording_test tsgen)
  endif()
else()
  message(STATUS "libaribb24 not found: the recorder's recording test is left out")
endif()

# The recording-thumbnail builder on a scripted thumbnail stream.
quarn_test(models_recorder_thumbnail_test LABELS rec-playout
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/recThumbnail/tests/rec_thumbnail_test.cpp
  DEPS tuner_server_models_recorder tuner_server_standins TIMEOUT 60)

# The recording side's debug commands through a pseudo-terminal.
quarn_test(models_recorder_debug_test LABELS rec-playout integration
  SOURCES ${_rec_tests}/recorder_fixture.cpp ${_rec_tests}/recorder_debug_test.cpp
  DEPS tools_probe_harness tuner_server_models_recorder tuner_server_standins TIMEOUT 120)

# The recorded-stream output over the simulated tuner (label server-leftovers: reads that end
# inside a packet).
quarn_test(models_recorder_playout_test LABELS rec-playout server-leftovers integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hddPlayTsOut/tests/hdd_play_ts_out_test.cpp
  DEPS tuner_server_models_recorder tuner_server_standins TIMEOUT 120)
if(TARGET models_recorder_playout_test)
  add_dependencies(models_recorder_playout_test UsbOstraDriver tsgen)
endif()

# Hand-over between the two tuner-server processes on one fast test clock.
quarn_test(rec_instances_process_test LABELS rec-instances integration
  SOURCES ${_rec_tests}/rec_instances_process_test.cpp
  DEPS tuner_server_models_recorder tuner_server_standins TIMEOUT 180)
if(TARGET rec_instances_process_test)
  add_dependencies(rec_instances_process_test quarn-server UsbOstraDriver tsgen settinginfo_default
                   store_defaults io_preset_defaults)
endif()

# A title recorded through the reservation path, played out through the recorder's wrapper and
# read back from the TS output; ffprobe reads the played stream.
quarn_test(models_recorder_playback_test LABELS rec-playout integration server-gaps
  SOURCES ${_rec_tests}/recorder_fixture.cpp ${_rec_tests}/recorder_playback_test.cpp
  DEPS tuner_server_driver_fixture tools_probe_harness tuner_server_models_recorder tuner_server_standins usb_driver_proxy
       tools_tsgen platform_tuner_device TIMEOUT 180)
if(TARGET models_recorder_playback_test)
  add_dependencies(models_recorder_playback_test tsgen)
endif()

# quarn-server killed at random moments while rec-client changes reservations: what was
# acknowledged survives every restart. The kills are shared out among four tests, one a shard.
quarn_test(rec_kill_loop_test LABELS recorder integration
  SOURCES ${_rec_tests}/rec_kill_loop_test.cpp
  DEPS tuner_server_models_live tuner_server_runtime platform_foundation platform_defaults
  TIMEOUT 240 SHARDS 4)
if(TARGET rec_kill_loop_test)
  add_dependencies(rec_kill_loop_test quarn-server UsbOstraDriver rec-client tsgen settinginfo_default
                   store_defaults io_preset_defaults)
endif()

# Recording in the running quarn-server: reservations made with rec-client, a kill during a
# recording and the restart.
quarn_test(rec_process_recording_test LABELS recorder integration
  SOURCES ${_rec_tests}/rec_process_recording_test.cpp
  DEPS tuner_server_models_live tuner_server_runtime platform_foundation platform_defaults dms_client
  TIMEOUT 180)
if(TARGET rec_process_recording_test)
  add_dependencies(rec_process_recording_test quarn-server UsbOstraDriver rec-client tsgen settinginfo_default
                   store_defaults io_preset_defaults)
endif()

# Recording across the two tuner-server processes on one fast test clock.
quarn_test(rec_instances_recording_test LABELS rec-instances integration
  SOURCES ${_rec_tests}/rec_instances_recording_test.cpp
  DEPS tuner_server_models_live tuner_server_runtime platform_foundation platform_defaults tuner_server_proxy dms_client
  TIMEOUT 240)
if(TARGET rec_instances_recording_test)
  add_dependencies(rec_instances_recording_test quarn-server UsbOstraDriver rec-client tsgen settinginfo_default
                   store_defaults io_preset_defaults)
endif()

# Two reservations starting at the same instant, recorded by the two tuner-server processes.
quarn_test(rec_instances_same_start_test LABELS rec-instances recorder server-leftovers integration
  SOURCES ${_rec_tests}/rec_instances_same_start_test.cpp
  DEPS tuner_server_models_live tuner_server_runtime platform_foundation platform_defaults tuner_server_proxy dms_client
       tools_tsgen
  TIMEOUT 180)
if(TARGET rec_instances_same_start_test)
  add_dependencies(rec_instances_same_start_test quarn-server UsbOstraDriver rec-client tsgen settinginfo_default
                   store_defaults io_preset_defaults)
endif()

# A recording through quarn-server and through live-probe carries its programme's name and times.
quarn_test(rec_programme_name_test LABELS server-gaps integration
  SOURCES ${_rec_tests}/rec_programme_name_test.cpp
  DEPS tuner_server_models_live tuner_server_runtime platform_foundation platform_defaults dms_client tools_tsgen
  TIMEOUT 180)
if(TARGET rec_programme_name_test)
  add_dependencies(rec_programme_name_test quarn-server UsbOstraDriver rec-client live-probe tsgen settinginfo_default
                   store_defaults io_preset_defaults)
endif()

# A reservation asked of quarn-server right after its first connection, before its recorder
# read its lists: it waits for their load and is taken.
quarn_test(rec_ready_process_test LABELS recorder integration
  SOURCES ${_rec_tests}/rec_ready_process_test.cpp
  DEPS tuner_server_models_live tuner_server_runtime platform_foundation platform_defaults
  TIMEOUT 90)
if(TARGET rec_ready_process_test)
  add_dependencies(rec_ready_process_test quarn-server UsbOstraDriver rec-client tsgen settinginfo_default
                   store_defaults io_preset_defaults)
endif()

# Two timer recordings of two channels at the same minute beside the launcher's set: both listed
# by quarn-dms with their reserved length.
quarn_test(rec_same_start_set_test LABELS server-leftovers integration LAUNCHER_SET TIMEOUT 300
  SOURCES ${_rec_tests}/rec_same_start_set_test.cpp NO_PCH
  DEPS platform_foundation platform_defaults)
if(TARGET rec_same_start_set_test)
  add_dependencies(rec_same_start_set_test rec-client quarn-helper quarn-dms quarn-server UsbOstraDriver tsgen
                   settinginfo_default store_defaults io_preset_defaults)
endif()

# The recorded-contents index's remaining entries on a store with a finished and a recording
# title, in the live harness on the simulated tuner.
quarn_test(rec_contents_entries_test LABELS server-leftovers integration
  SOURCES ${_rec_tests}/recorder_fixture.cpp ${_rec_tests}/rec_contents_entries_test.cpp
  DEPS tuner_server_driver_fixture tools_probe_harness tuner_server_models_recorder tuner_server_standins usb_driver_proxy
       tools_tsgen platform_tuner_device TIMEOUT 120)
if(TARGET rec_contents_entries_test)
  add_dependencies(rec_contents_entries_test tsgen)
endif()
