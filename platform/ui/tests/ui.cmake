# platform_ui's toolkit-free parts (labels tv-shell and tv-strings, for the string tables; the
# toolkit itself is tested through the TV application's alerts and windows).
quarn_test(platform_ui_test LABELS tv-shell tv-strings unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/strings_test.cpp DEPS platform_ui)

# The window helpers (label ui-connection): bottom-left rectangles as top-left ones, a
# window's name as xprop reads it from an X server of the test's own, and the application's
# end when that server goes under an Xlib connection of a worker thread.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
quarn_test(platform_ui_window_test LABELS ui-connection integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/window_test.cpp NO_PCH
  DEPS platform_ui platform_defaults Qt6::Widgets X11::X11)

# The scheduler and the canvas the player and the other views draw and time with (label
# ui-player): the canvas on offscreen images.
find_package(Qt6 REQUIRED COMPONENTS Gui)
quarn_test(platform_ui_drawing_test LABELS ui-player unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/scheduler_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/canvas_test.cpp
  NO_PCH DEPS platform_ui_scheduler platform_ui_canvas Qt6::Gui)
