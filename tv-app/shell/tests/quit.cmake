# quarn-tv's quit on a blank home without a tuner server, on an X server of the test's own
# (label outside-faults): SIGTERM and the display's loss during the launch's link retries.
quarn_test(tv_quit_process_test LABELS outside-faults integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/quit_process_test.cpp
  DEPS quarn_testing)
if(TARGET tv_quit_process_test)
  add_dependencies(tv_quit_process_test quarn-tv tv_app_resources)
endif()
