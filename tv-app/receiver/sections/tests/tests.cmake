# Tests of the PSI/SI parsers, table views and descriptor objects (label receiver-psisi).
set(_psisi_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
quarn_test(receiver_psisi_test LABELS receiver-psisi unit
  SOURCES ${_psisi_tests}/psisi_fixture.cpp ${_psisi_tests}/broadcast_test.cpp ${_psisi_tests}/tables_test.cpp
          ${_psisi_tests}/descriptors_test.cpp ${_psisi_tests}/malformed_test.cpp
          ${CMAKE_SOURCE_DIR}/tools/tsgen/tests/ts_reader.cpp
  DEPS tv_app_receiver_sections tv_app_receiver_sections_walk tools_tsgen)
