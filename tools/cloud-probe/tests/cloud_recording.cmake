# Cloud recordings from outside on loopback (label cloud-recording): stream-probe cloud and
# cloud-probe against the fakes' object store, with ffmpeg, curl and tsgen; the recording found
# through the account's contents list as the control point's item parser reads it.
quarn_test(cloud_recording_test LABELS cloud-recording integration TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_recording_test.cpp NO_PCH
  DEPS tv_app_network_tuner platform_foundation platform_defaults)
if(TARGET cloud_recording_test)
  add_dependencies(cloud_recording_test cloud-probe stream-probe tsgen)
endif()
