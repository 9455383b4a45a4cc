# dw-fetch as a user runs it, against the scripted loopback server.
quarn_test(dw_fetch_test LABELS dw-fetch integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dw_fetch_test.cpp
  DEPS quarn_testing)
if(TARGET dw_fetch_test)
  add_dependencies(dw_fetch_test dw-fetch)
endif()
