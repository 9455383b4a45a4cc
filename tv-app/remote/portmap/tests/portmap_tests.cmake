# The gateway access against devices of the test, the C records and the description reader.
quarn_test(tv_app_remote_portmap_test LABELS port-mapping unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gateway_test.cpp NO_PCH
  DEPS tv_app_remote_portmap platform_foundation)
