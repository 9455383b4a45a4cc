# The programme-thumbnail setting pane (label cloud-services): its controller with the programme
# manager, and its view offscreen.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
quarn_test(tv_ui_thumbnail_setting_test LABELS cloud-services unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/thumbnail_setting_pane_test.cpp NO_PCH
  DEPS tv_app_ui_settings tv_app_shell tv_app_standins tv_app_cloud Qt6::Widgets Qt6::Test)
