# The caption controller and the stream layer's caption entry point, against recording outputs
# and a recording receiver.
quarn_test(tv_caption_controller_test LABELS captions unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/caption_controller_test.cpp NO_PCH
  DEPS tv_app_model tv_app_remote)
