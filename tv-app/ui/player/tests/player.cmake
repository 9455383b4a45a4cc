# The viewer's tests (label ui-player): the controllers and timing objects without a display.
set(_pt ${CMAKE_CURRENT_LIST_DIR})
quarn_test(tv_app_ui_player_logic_test LABELS ui-player unit
  SOURCES ${_pt}/timing_test.cpp ${_pt}/viewer_logic_test.cpp
  DEPS tv_app_ui_player tv_app_model tv_app_standins)
# The Qt views under an X server of the test's own (Mesa llvmpipe for the video layer).
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
quarn_test(tv_app_ui_player_view_test LABELS ui-player tv-strings integration
  SOURCES ${_pt}/viewer_view_test.cpp NO_PCH
  DEPS tv_app_ui_player tv_app_model tv_app_standins Qt6::Widgets Qt6::Test)
# The screen-error message view in offscreen renders (label ui-osd).
quarn_test(tv_error_view_test LABELS ui-osd unit
  SOURCES ${_pt}/error_view_test.cpp NO_PCH
  DEPS tv_app_ui_player tv_app_model tv_app_standins Qt6::Widgets)
if(TARGET tv_error_view_test)
  add_dependencies(tv_error_view_test tv_app_resources)
endif()
# Live TV with sound from outside, beside the launcher's set in a private network namespace:
# quarn-tv's window grab and WAV sink, and ui-probe player's framebuffer, against FFmpeg's
# decode of the played stream. Two shards, one test and one set each, so that neither program
# comes near the 90 s limit on a slower machine.
quarn_test(tv_app_ui_player_process_test LABELS ui-player integration LAUNCHER_SET SERIAL TIMEOUT 300 SHARDS 2
  SOURCES ${_pt}/player_process_test.cpp NO_PCH
  DEPS quarn_testing platform_foundation platform_defaults)
if(TARGET tv_app_ui_player_process_test)
  add_dependencies(tv_app_ui_player_process_test quarn-tv ui-probe quarn-helper quarn-dms quarn-server UsbOstraDriver
                   tsgen settinginfo_default store_defaults io_preset_defaults tv_app_resources)
endif()

# The player's window as a viewer meets it, beside the launcher's set on an X server of its own
# (label outside-faults): the preview panel leaves the picture, the key equivalents open their
# windows, and the display's loss ends quarn-tv with status 0 and its defaults written.
quarn_test(tv_viewer_display_process_test LABELS outside-faults integration LAUNCHER_SET TIMEOUT 180
  SOURCES ${_pt}/viewer_display_process_test.cpp NO_PCH
  DEPS quarn_testing platform_foundation platform_defaults)
if(TARGET tv_viewer_display_process_test)
  add_dependencies(tv_viewer_display_process_test quarn-tv quarn-helper quarn-dms quarn-server UsbOstraDriver
                   tsgen settinginfo_default store_defaults io_preset_defaults tv_app_resources)
endif()

# What the picture costs to show (label tv-render): ui-probe render and player beside the
# launcher's set on an SD broadcast with a still service and on the HD one, one test and one set
# per shard. Real-time counts of presented pictures: a real-time slot each. Not in the
# AddressSanitizer suite (asan-skip): about two thirds of its processor time there went to Mesa's
# llvmpipe drawing the pictures, and the application's start-up, player and video layer it runs
# are run under AddressSanitizer by tv_app_ui_player_process_test.
quarn_test(tv_app_ui_render_process_test LABELS tv-render integration asan-skip LAUNCHER_SET SERIAL TIMEOUT 300 SHARDS 3
  SOURCES ${_pt}/render_process_test.cpp NO_PCH
  DEPS quarn_testing platform_foundation platform_defaults)
if(TARGET tv_app_ui_render_process_test)
  add_dependencies(tv_app_ui_render_process_test ui-probe quarn-helper quarn-dms quarn-server UsbOstraDriver
                   tsgen settinginfo_default store_defaults io_preset_defaults tv_app_resources)
endif()
