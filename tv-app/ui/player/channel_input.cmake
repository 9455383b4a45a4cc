# The channel number window (a toolkit-free controller under a Qt view), the digit formatters as
# Qt validators and the scroll helper; their test (label ui-osd) runs the views offscreen.
target_sources(tv_app_ui_player PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/channel_input_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/channel_input_window_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/number_formatters.cpp)
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
quarn_test(tv_channel_input_test LABELS ui-osd unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/channel_input_test.cpp NO_PCH
  DEPS tv_app_ui_player tv_app_model tv_app_standins Qt6::Widgets Qt6::Test)
