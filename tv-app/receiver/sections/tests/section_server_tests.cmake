# Tests of the section server and its managers (label receiver-sections, also under
# ThreadSanitizer), on tsgen streams through the file-fed demuxer.
set(_sections_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
quarn_test(receiver_sections_test LABELS receiver-sections unit
  SOURCES ${_sections_tests}/section_server_fixture.cpp ${_sections_tests}/dispatcher_test.cpp
          ${_sections_tests}/section_server_test.cpp ${_sections_tests}/managers_test.cpp
          ${_sections_tests}/dsmcc_test.cpp
  DEPS tv_app_receiver_section_server receiver_probe_demux tools_tsgen
  UNITY_SKIP ${_sections_tests}/dsmcc_test.cpp)
