# platform_process: launching, counting per user and runtime directory, terminating.
if(QUARN_BUILD_TESTS)
  add_executable(process_test_child ${CMAKE_CURRENT_LIST_DIR}/process_test_child.cpp)
  target_link_libraries(process_test_child PRIVATE platform_ipc platform_foundation rt)
endif()
quarn_test(platform_process_test LABELS launcher unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/supervisor_test.cpp
  DEPS platform_process)
if(TARGET platform_process_test)
  add_dependencies(platform_process_test process_test_child)
endif()
