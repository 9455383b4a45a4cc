# Section manager and its table receivers: tests.
set(_section_tests ${CMAKE_CURRENT_SOURCE_DIR}/section/tests)
quarn_test(broadcast_section_test LABELS section-tables unit
  SOURCES ${_section_tests}/section_fixture.cpp ${_section_tests}/section_tables_test.cpp
          ${_section_tests}/section_si_test.cpp
  DEPS tuner_server_broadcast tuner_server_device)
# The EIT records (also through the proxy's write and read of a forwarded record), the
# carousels and the download triggers.
quarn_test(broadcast_section_eit_test LABELS eit-carousel unit
  SOURCES ${_section_tests}/section_fixture.cpp ${_section_tests}/section_eit_test.cpp
          ${_section_tests}/section_sdtt_test.cpp ${_section_tests}/section_carousel_test.cpp
          ${_section_tests}/section_truncation_test.cpp
          ${CMAKE_SOURCE_DIR}/tuner-server/proxy/eit_record.cpp
  DEPS tuner_server_broadcast tuner_server_device platform_framing tools_tsgen)
# On the live path, over the device layer's driver fixture; libdvbpsi decodes the same stream.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(DVBPSI_SECTION QUIET IMPORTED_TARGET libdvbpsi)
endif()
if(DVBPSI_SECTION_FOUND)
  set(_live_fixture ${CMAKE_SOURCE_DIR}/tuner-server/device/live/tests)
  quarn_test(broadcast_section_live_test LABELS section-tables integration
    SOURCES ${_section_tests}/section_live_test.cpp
    DEPS tuner_server_driver_fixture tuner_server_live_path_fixture tools_probe_harness tuner_server_broadcast tuner_server_device usb_driver_proxy tools_tsgen
         tuner_server_broadcast_aribtext PkgConfig::DVBPSI_SECTION
    TIMEOUT 180)
  if(TARGET broadcast_section_live_test)
    add_dependencies(broadcast_section_live_test tsgen)
  endif()
  quarn_test(broadcast_section_eit_live_test LABELS eit-carousel integration
    SOURCES ${_section_tests}/section_eit_live_test.cpp
    DEPS tuner_server_driver_fixture tuner_server_live_path_fixture tools_probe_harness tuner_server_broadcast tuner_server_device usb_driver_proxy tools_tsgen
         tuner_server_broadcast_aribtext PkgConfig::DVBPSI_SECTION
    TIMEOUT 240)
  if(TARGET broadcast_section_eit_live_test)
    add_dependencies(broadcast_section_eit_live_test tsgen)
  endif()
endif()
# The store of programme-guide notices held back while their queue is nearly full.
quarn_test(broadcast_shed_notices_test LABELS server-gaps unit
  SOURCES ${_section_tests}/shed_notices_test.cpp
  DEPS tuner_server_broadcast)
