# ControlModel with a recording receiver engine in a private network namespace (label
# nt-transport).
quarn_test(tv_control_model_receiver_test LABELS nt-transport unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/control_model_receiver_test.cpp NO_PCH
  DEPS tv_app_model tv_app_remote)
