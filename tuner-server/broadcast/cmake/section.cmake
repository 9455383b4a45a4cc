# Section manager and its table receivers: tests.
set(_section_tests ${CMAKE_CURRENT_SOURCE_DIR}/section/tests)
quarn_test(broadcast_section_test LABELS section-tables unit
  SOURCES ${_section_tests}/section_fixture.cpp ${_section_tests}/section_tables_test.cpp
          ${_section_tests}/section_si_test.cpp
  DEPS tuner_server_broadcast tuner_server_device)
