# The on-screen displays' web links; the test (label ui-osd) opens through a recording opener.
target_sources(tv_app_ui_player PRIVATE ${CMAKE_CURRENT_LIST_DIR}/weblink_utility.cpp)
quarn_test(tv_weblink_test LABELS ui-osd unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/weblink_test.cpp NO_PCH
  DEPS tv_app_ui_player tv_app_model tv_app_standins)
