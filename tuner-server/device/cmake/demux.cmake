# Device demux, filter controller, thumbnail builder and device recorder: link needs and tests.
find_package(JPEG REQUIRED)
target_link_libraries(tuner_server_device PRIVATE JPEG::JPEG)

set(_dmx_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
quarn_test(device_demux_test LABELS device-demux unit server-whole
  SOURCES ${_dmx_tests}/demux_test_util.cpp ${_dmx_tests}/demux_main_test.cpp
          ${_dmx_tests}/demux_filter_test.cpp ${_dmx_tests}/demux_thumbnail_test.cpp
  DEPS tuner_server_device tools_tsgen)
quarn_test(device_demux_recorder_test LABELS device-demux unit server-whole
  SOURCES ${_dmx_tests}/demux_test_util.cpp ${_dmx_tests}/demux_recorder_test.cpp
  DEPS tuner_server_device tools_tsgen)
# The live path end to end, over the streaming device's own driver fixture.
quarn_test(device_demux_live_test LABELS device-demux integration
  SOURCES ${_dmx_tests}/demux_test_util.cpp ${_dmx_tests}/demux_live_test.cpp
  DEPS tuner_server_driver_fixture tuner_server_live_path_fixture tuner_server_device usb_driver_proxy tools_tsgen TIMEOUT 180)
# The thumbnail builder's H.264 wrapper over the high-profile decoder.
target_link_libraries(tuner_server_device PRIVATE tv_app_decoders_h264_hp)
quarn_test(device_thumbnail_h264_test LABELS h264-hp-inter device-demux unit TIMEOUT 120
  SOURCES ${_dmx_tests}/demux_thumbnail_h264_test.cpp
  DEPS tuner_server_device JPEG::JPEG)
