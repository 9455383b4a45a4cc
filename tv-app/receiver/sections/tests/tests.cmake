# Tests of the PSI/SI parsers, table views and descriptor objects (label receiver-psisi).
set(_psisi_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
quarn_test(receiver_psisi_test LABELS receiver-psisi unit
  SOURCES ${_psisi_tests}/psisi_fixture.cpp ${_psisi_tests}/broadcast_test.cpp ${_psisi_tests}/tables_test.cpp
          ${_psisi_tests}/descriptors_test.cpp ${_psisi_tests}/malformed_test.cpp
          ${CMAKE_SOURCE_DIR}/tools/tsgen/tests/ts_reader.cpp
  DEPS tv_app_receiver_sections tv_app_receiver_sections_walk tools_tsgen
  UNITY_SKIP ${_psisi_tests}/descriptors_test.cpp ${_psisi_tests}/malformed_test.cpp)

# libdvbpsi decodes the same sections (a test-only dependency).
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(DVBPSI_PSISI QUIET IMPORTED_TARGET libdvbpsi)
endif()
if(DVBPSI_PSISI_FOUND)
  quarn_test(receiver_psisi_dvbpsi_test LABELS receiver-psisi unit
    SOURCES ${_psisi_tests}/psisi_fixture.cpp ${_psisi_tests}/dvbpsi_test.cpp
            ${CMAKE_SOURCE_DIR}/tools/tsgen/tests/ts_reader.cpp
    DEPS tv_app_receiver_sections tools_tsgen PkgConfig::DVBPSI_PSISI)
endif()

# PMT lookups and data content descriptor readers (label isdb-demux).
quarn_test(receiver_pmt_util_test LABELS isdb-demux unit
  SOURCES ${_psisi_tests}/pmt_util_test.cpp
  DEPS tv_app_receiver_sections)
