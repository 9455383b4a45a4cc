# portmap-probe against miniupnpd (or fake-igd where it cannot run) on three private network
# namespaces, checked with miniupnpc's upnpc.
quarn_test(portmap_probe_test LABELS port-mapping integration TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/portmap_probe_test.cpp NO_PCH
  DEPS platform_foundation)
if(TARGET portmap_probe_test)
  add_dependencies(portmap_probe_test portmap-probe fake-igd)
endif()
