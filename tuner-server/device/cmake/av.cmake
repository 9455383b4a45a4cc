# AV controller, TS output of recorded playback, black-screen generation, small device
# modules and transcoder control: link needs and tests.
set(_av_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)

quarn_test(av_fmb_lsi_test LABELS device-av unit
  SOURCES ${_av_tests}/av_fmb_lsi_test.cpp
  DEPS tuner_server_device)

quarn_test(av_tsout_test LABELS device-av integration server-whole
  SOURCES ${_av_tests}/av_tsout_test.cpp
  DEPS tuner_server_device)
if(TARGET av_tsout_test)
  # Its place in the build tree, not the build folder: the object stays the same in every clone.
  file(RELATIVE_PATH _av_template ${CMAKE_BINARY_DIR} ${QUARN_BLACKSCREEN_TEMPLATE})
  target_compile_definitions(av_tsout_test PRIVATE QUARN_BLACKSCREEN_TEMPLATE_IN_BUILD="${_av_template}")
  add_dependencies(av_tsout_test blackscreen_template)
endif()

quarn_test(av_controller_test LABELS device-av unit
  SOURCES ${_av_tests}/av_controller_test.cpp
  DEPS tuner_server_device)

quarn_test(av_small_test LABELS device-av unit
  SOURCES ${_av_tests}/av_small_test.cpp
  DEPS tuner_server_device)

quarn_test(av_playback_test LABELS device-av integration
  SOURCES ${_av_tests}/av_playback_test.cpp
  DEPS tuner_server_device)
if(TARGET av_playback_test)
  add_dependencies(av_playback_test UsbOstraDriver tsgen)
endif()

quarn_test(av_controller_hostile_test LABELS links unit
  SOURCES ${_av_tests}/av_controller_hostile_test.cpp
  DEPS tuner_server_device)
