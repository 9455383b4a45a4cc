# The recording-error notification: in-process tests against the mail storage; the recorder's
# checks before a one-touch start, which report through it.
quarn_test(rec_err_notify_test LABELS rec-instances
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/recErrNotify/tests/rec_err_notify_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/otr_start_checks_test.cpp
  DEPS tuner_server_models_recorder tuner_server_standins TIMEOUT 60
  UNITY_SKIP ${CMAKE_CURRENT_SOURCE_DIR}/tests/otr_start_checks_test.cpp)

# The TOT observer on the scheduler adaptor's timers.
quarn_test(rec_tot_observer_test LABELS rec-instances
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/recSchedulerAdaptor/tests/tot_observer_test.cpp
  DEPS tuner_server_models_recorder tuner_server_standins TIMEOUT 60)
