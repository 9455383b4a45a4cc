# The recorder model, its scheduler adaptor and the recorded-contents index: tests in the live
# harness on the injected clock.
set(_rec_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
quarn_test(models_recorder_test LABELS recorder integration
  SOURCES ${_rec_tests}/recorder_fixture.cpp ${_rec_tests}/recorder_requests_test.cpp
  DEPS tools_probe_harness tuner_server_models_recorder tuner_server_standins TIMEOUT 120 SERIAL)
