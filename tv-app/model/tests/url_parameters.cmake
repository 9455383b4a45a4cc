# The stream parameters added to a tuner's URL only where it lacks them (label outside-faults).
quarn_test(tv_url_parameters_test LABELS outside-faults unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/url_parameters_test.cpp NO_PCH
  DEPS tv_app_model tv_app_remote)
