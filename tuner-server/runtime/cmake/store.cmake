# Partition file store: link needs and tests.
target_link_libraries(tuner_server_runtime PUBLIC platform_foundation)

set(_store_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
quarn_test(store_test LABELS filestore unit
  SOURCES ${_store_tests}/store_partition_test.cpp ${_store_tests}/store_files_test.cpp
          ${_store_tests}/store_startup_test.cpp ${_store_tests}/store_test_util.cpp
  DEPS tuner_server_runtime
  UNITY_SKIP ${_store_tests}/store_startup_test.cpp)
# Writers killed at random points and two writer processes over one store.
quarn_test(store_whole_test LABELS filestore server-whole integration
  SOURCES ${_store_tests}/store_whole_test.cpp ${_store_tests}/store_test_util.cpp
  DEPS tuner_server_runtime TIMEOUT 120)
# Both start from the first-time data the build ships.
if(TARGET store_test)
  add_dependencies(store_test store_defaults)
  add_dependencies(store_whole_test store_defaults)
endif()
