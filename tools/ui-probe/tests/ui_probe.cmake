# ui-probe's own tests (label ui-connection): its means on a small widget tree offscreen, and
# the program run as process tests run it.
quarn_test(ui_probe_test LABELS ui-connection unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_probe_test.cpp NO_PCH
  DEPS ui_probe_core tv_app_shell tv_app_standins Qt6::Widgets Qt6::Test)
if(TARGET ui_probe_test)
  add_dependencies(ui_probe_test ui-probe)
endif()
