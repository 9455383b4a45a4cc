# The screen-error controller fed by the engine's notifications, its timers on a hand-driven
# scheduler (label ui-osd).
quarn_test(tv_screen_error_test LABELS ui-osd unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/screen_error_controller_test.cpp NO_PCH
  DEPS tv_app_model tv_app_remote)
