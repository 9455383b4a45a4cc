# bdav-probe database and load as a user runs them, on packetized fixture clips, against the
# clips' analysis, ffprobe's key frames and a layout reader of the test's own.
quarn_test(bdav_probe_database_test LABELS bdav-database integration TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bdav_probe_database_test.cpp
  DEPS disc_writer_bdav_testing platform_foundation)
if(TARGET bdav_probe_database_test)
  add_dependencies(bdav_probe_database_test bdav-probe)
endif()
