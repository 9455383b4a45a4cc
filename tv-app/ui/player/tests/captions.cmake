# The captions label: the caption plane's test lives with the plane (tv-app/stream/caption);
# the decoder on tsgen's caption PES (checked against libaribb24), the subtitle view's pixels
# and timing offscreen, the caption output's thread, the player's caption overlay on the
# caption controller and the font loader here.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CAPTIONS_ARIBB24 REQUIRED IMPORTED_TARGET aribb24)
quarn_test(tv_app_captions_test LABELS captions tv-strings unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/caption_decoder_test.cpp ${CMAKE_CURRENT_LIST_DIR}/subtitle_view_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/caption_output_test.cpp ${CMAKE_CURRENT_LIST_DIR}/caption_view_test.cpp
          ${CMAKE_SOURCE_DIR}/tools/testing/qt_tsan_suppressions.cpp NO_PCH
  DEPS tv_app_ui_player tools_tsgen platform_ui PkgConfig::CAPTIONS_ARIBB24)
if(TARGET tv_app_captions_test)
  add_dependencies(tv_app_captions_test tv_app_caption_resources)
endif()

# From outside: ui-probe captions on tsgen's broadcast. Each caption must show within 150 ms of
# its time: a real-time slot (on two busy processors one came 250 ms off).
quarn_test(tv_app_captions_process_test LABELS captions integration SERIAL TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/captions_process_test.cpp NO_PCH
  DEPS platform_foundation)
if(TARGET tv_app_captions_process_test)
  add_dependencies(tv_app_captions_process_test ui-probe tsgen tv_app_caption_resources)
endif()
# Captions over the live picture in quarn-tv's window, beside the launcher's set.
quarn_test(captions_tv_test LABELS captions integration LAUNCHER_SET SERIAL TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/captions_tv_test.cpp NO_PCH
  DEPS quarn_testing platform_foundation platform_defaults)
if(TARGET captions_tv_test)
  add_dependencies(captions_tv_test quarn-tv quarn-helper quarn-dms quarn-server UsbOstraDriver
                   tsgen settinginfo_default store_defaults io_preset_defaults tv_app_resources)
endif()
