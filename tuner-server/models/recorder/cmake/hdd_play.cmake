# The HDD playback engine on a scripted device, playing a tsgen title written into a
# temporary title store.
set(_hdd_play_tests ${CMAKE_CURRENT_SOURCE_DIR}/hddPlay/tests)
quarn_test(models_hdd_play_test LABELS hdd-engines integration
  SOURCES ${_hdd_play_tests}/hdd_play_test.cpp
  DEPS tuner_server_models_recorder tuner_server_standins tuner_server_device TIMEOUT 300
  SHARDS 5)
if(TARGET models_hdd_play_test)
  add_dependencies(models_hdd_play_test tsgen)
endif()
