# The small views shared across the windows (label ui-connection): their rules as tables, and
# offscreen renders.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
quarn_test(tv_ui_small_views_test LABELS ui-connection unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/small_views_test.cpp NO_PCH
  DEPS tv_app_shell tv_app_model tv_app_standins Qt6::Widgets)
