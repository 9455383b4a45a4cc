# HDD recording task: tests. A recording of the default broadcast (tsgen with ffmpeg's video
# and audio) through the device recorder's copy path into a temporary title store.
set(_hdd_rec_tests ${CMAKE_CURRENT_SOURCE_DIR}/hddRec/tests)
quarn_test(models_hdd_rec_test LABELS hdd-engines integration
  SOURCES ${_hdd_rec_tests}/hdd_rec_test.cpp ${_hdd_rec_tests}/hdd_rec_copy_test.cpp
  DEPS tuner_server_models_recorder tuner_server_device tools_tsgen TIMEOUT 300)
if(TARGET models_hdd_rec_test)
  add_dependencies(models_hdd_rec_test tsgen)
endif()
