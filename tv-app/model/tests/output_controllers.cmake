# The audio and video output controllers against a recording receiver, the volume set from two
# threads at once (label tv-control).
quarn_test(tv_output_controllers_test LABELS tv-control unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/output_controllers_test.cpp NO_PCH
  DEPS tv_app_model tv_app_remote)
