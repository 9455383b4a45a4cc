# Runtime core (tasks, queues, locks, clock, zones, console, flight recorder): tests.
set(_rt_core ${CMAKE_CURRENT_SOURCE_DIR}/core)
set(_rt_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)

quarn_test(runtime_core_test LABELS runtime unit
  SOURCES ${_rt_tests}/pmo_task_test.cpp ${_rt_tests}/pmo_msgq_test.cpp
          ${_rt_tests}/pmo_time_test.cpp ${_rt_tests}/pmo_sync_test.cpp
          ${_rt_tests}/pmo_mzone_test.cpp ${_rt_tests}/pmo_console_test.cpp
          ${_rt_tests}/pmo_flight_test.cpp ${_rt_tests}/pmo_lib_test.cpp
  DEPS tuner_server_runtime
  UNITY_SKIP ${_rt_tests}/pmo_flight_test.cpp)

# The reader-writer lock under ThreadSanitizer, built from the sources it needs. Skipped when
# the whole build runs under AddressSanitizer, which cannot be combined with it.
if(NOT QUARN_SANITIZE)
  quarn_test(runtime_rwl_tsan_test LABELS runtime unit NO_PCH
    SOURCES ${_rt_tests}/pmo_rwl_tsan_test.cpp ${_rt_core}/pmo_sync.cpp ${_rt_core}/pmo_time.cpp
            ${CMAKE_SOURCE_DIR}/platform/foundation/test_clock.cpp)
  if(TARGET runtime_rwl_tsan_test)
    target_compile_options(runtime_rwl_tsan_test PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(runtime_rwl_tsan_test PRIVATE -fsanitize=thread)
  endif()
endif()

quarn_test(runtime_daemon_modes_test LABELS links unit
  SOURCES ${_rt_tests}/daemon_modes_test.cpp
  DEPS tuner_server_runtime Scrivel)
