# platform_ui's toolkit-free parts (label tv-shell; the toolkit itself is tested through the
# TV application's alerts and windows).
quarn_test(platform_ui_test LABELS tv-shell unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/strings_test.cpp DEPS platform_ui)
