# The shared contexts' answers and a renderer thread's picture in the video layer, under an X
# server of the test's own with Mesa's llvmpipe (label ui-player).
find_package(Qt6 REQUIRED COMPONENTS Widgets OpenGLWidgets)
quarn_test(platform_gl_test LABELS ui-player integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/opengl_manager_test.cpp NO_PCH
  DEPS platform_gl platform_gl_layer Qt6::Widgets OpenGL::GL)
