# Tuner-server host: unit tests over its sources, and the process tests against the built
# programs (quarn-server, UsbOstraDriver on the simulated tuner).
set(_host ${CMAKE_CURRENT_SOURCE_DIR})
quarn_test(tuner_server_host_test LABELS tuner-server unit server-gaps
  SOURCES ${_host}/tests/power_events_test.cpp ${_host}/tests/power_backend_test.cpp
          ${_host}/tests/startup_test.cpp ${_host}/power_events.cpp ${_host}/startup.cpp
          ${_host}/app_delegate.cpp ${_host}/sm_server.cpp ${_host}/instance_slots.cpp
          ${_host}/builtin_models.cpp ${_host}/device_registration.cpp
  DEPS platform_power tuner_server_entry tuner_server_proxy tuner_server_runtime
       tuner_server_models_core tuner_server_models_download tuner_server_device
       OpenSSL::SSL)

quarn_test(tuner_server_process_test LABELS tuner-server integration server-whole SHARDS 2
  SOURCES ${_host}/tests/server_process_test.cpp
  DEPS tuner_server_proxy tuner_server_runtime platform_ipc platform_power)
if(TARGET tuner_server_process_test)
  add_dependencies(tuner_server_process_test quarn-server UsbOstraDriver tsgen blackscreen_template
                   store_defaults)
endif()

# The power events over the scheduled-recording adaptor's copy of the reservation list.
quarn_test(tuner_server_srs_wake_test LABELS dms-control unit
  SOURCES ${_host}/tests/srs_wake_test.cpp ${_host}/power_events.cpp
  DEPS tuner_server_media_server_srs_host_list platform_power platform_defaults Scrivel)

# quarn-server's start-up as its output shows it: the saved models' log levels.
quarn_test(tuner_server_startup_process_test LABELS server-gaps integration
  SOURCES ${_host}/tests/startup_process_test.cpp
  DEPS tuner_server_events tuner_server_runtime platform_defaults platform_foundation TIMEOUT 120)
if(TARGET tuner_server_startup_process_test)
  add_dependencies(tuner_server_startup_process_test quarn-server UsbOstraDriver tsgen settinginfo_default)
endif()
