# Demux manager (section, PES and PCR filters, AV demux, clips): link needs and tests.
# The demux drives the device layer's filter and AV controllers and reaches the models through
# the model core's peers. The device layer links this library (for its quick analysers) and the
# host links the device layer whole, so this library does not name the device layer itself: a
# program that uses the demux links tuner_server_broadcast before tuner_server_device.
target_link_libraries(tuner_server_broadcast PUBLIC tuner_server_models_core)

set(_demux_tests ${CMAKE_CURRENT_SOURCE_DIR}/demux/tests)
quarn_test(broadcast_demux_test LABELS broadcast-demux unit
  SOURCES ${_demux_tests}/demux_fixture.cpp ${_demux_tests}/demux_ring_test.cpp
          ${_demux_tests}/demux_tracking_test.cpp ${_demux_tests}/demux_manager_test.cpp
          ${_demux_tests}/demux_av_test.cpp ${_demux_tests}/probe_harness_test.cpp
  DEPS tools_probe_harness tuner_server_broadcast tuner_server_device)
# On the live path, over the device layer's driver fixture.
set(_live_fixture ${CMAKE_SOURCE_DIR}/tuner-server/device/live/tests)
quarn_test(broadcast_demux_live_test LABELS broadcast-demux integration
  SOURCES ${_demux_tests}/demux_fixture.cpp ${_demux_tests}/demux_live_test.cpp
  DEPS tuner_server_driver_fixture tuner_server_live_path_fixture tools_probe_harness tuner_server_broadcast tuner_server_device usb_driver_proxy tools_tsgen
  TIMEOUT 180)
if(TARGET broadcast_demux_live_test)
  add_dependencies(broadcast_demux_live_test tsgen)
endif()
