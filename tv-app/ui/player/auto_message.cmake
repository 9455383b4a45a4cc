# The broadcast auto-message overlay (its logic and its Qt view); the test (label ui-osd) reads
# offscreen renders.
target_sources(tv_app_ui_player PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/auto_message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auto_message_view.cpp)
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
quarn_test(tv_auto_message_test LABELS ui-osd unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/auto_message_test.cpp NO_PCH
  DEPS tv_app_ui_player tv_app_model tv_app_standins Qt6::Widgets Qt6::Test)
