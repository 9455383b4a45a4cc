# The gateway access against devices of the test, the C records and the description reader.
quarn_test(tv_app_remote_portmap_test LABELS port-mapping unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gateway_test.cpp NO_PCH
  DEPS tv_app_remote_portmap platform_foundation)

# The device finder against fake-igd in a private network namespace.
quarn_test(tv_app_remote_portmap_finder_test LABELS port-mapping integration TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/finder_test.cpp NO_PCH
  DEPS tv_app_remote_portmap platform_foundation)
if(TARGET tv_app_remote_portmap_finder_test)
  add_dependencies(tv_app_remote_portmap_finder_test fake-igd)
endif()

# The C interface and its worker against fake-igd in a private network namespace.
quarn_test(tv_app_remote_portmap_api_test LABELS port-mapping integration TIMEOUT 150
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/c_interface_test.cpp NO_PCH
  DEPS tv_app_remote_portmap platform_foundation)
if(TARGET tv_app_remote_portmap_api_test)
  add_dependencies(tv_app_remote_portmap_api_test fake-igd)
endif()
