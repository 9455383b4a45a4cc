# The viewer: the main window and its player (toolkit-free controllers and their Qt views), the
# playback gate and sources, and the viewer's services over the application's objects.
find_package(Qt6 REQUIRED COMPONENTS Widgets OpenGLWidgets)
target_sources(tv_app_ui_player PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/playback_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/av_player_view_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/player_view_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_window_logic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model_player_services.cpp
  ${CMAKE_CURRENT_LIST_DIR}/small_views.cpp
  ${CMAKE_CURRENT_LIST_DIR}/av_player_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_window_qt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_window_controller.cpp)
target_link_libraries(tv_app_ui_player PUBLIC platform_ui_scheduler platform_ui_canvas platform_process
  platform_gl_layer platform_ui Qt6::OpenGLWidgets tv_app_ui_epg_view)
# The guide window uses the shell, which the player's library serves: each archive lists the other.
set_property(TARGET tv_app_ui_player tv_app_ui_epg_view PROPERTY LINK_INTERFACE_MULTIPLICITY 3)
# The screen-error message overlay.
target_sources(tv_app_ui_player PRIVATE ${CMAKE_CURRENT_LIST_DIR}/error_message_view.cpp)
# The passcode window of the parental control, which the player opens.
target_sources(tv_app_ui_player PRIVATE ${CMAKE_SOURCE_DIR}/tv-app/ui/settings/passcode_window.cpp)
# The overlays, panes and windows of other modules that are stood in for (tv-app/standins).
if(TARGET tv_app_viewer_standins)
  target_link_libraries(tv_app_ui_player PUBLIC tv_app_viewer_standins)
  target_link_libraries(tv_app_viewer_standins PUBLIC tv_app_ui_player)
  set_property(TARGET tv_app_ui_player tv_app_viewer_standins PROPERTY LINK_INTERFACE_MULTIPLICITY 3)
endif()
