# The viewer's tests (label ui-player): the controllers and timing objects without a display.
set(_pt ${CMAKE_CURRENT_LIST_DIR})
quarn_test(tv_app_ui_player_logic_test LABELS ui-player unit
  SOURCES ${_pt}/timing_test.cpp
  DEPS tv_app_model tv_app_standins)
