# The application model's value objects (label tv-shell).
quarn_test(tv_model_test LABELS tv-shell unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/event_test.cpp DEPS tv_app_model)
