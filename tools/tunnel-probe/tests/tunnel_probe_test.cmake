# tunnel-probe from outside: two probes behind their own NAT gateways, prosody and coturn between
# them (tools/xmpp-test), in private network namespaces.
quarn_test(tunnel_probe_test LABELS remote-tunnel integration TIMEOUT 150
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tunnel_probe_test.cpp NO_PCH
  DEPS platform_foundation)
if(TARGET tunnel_probe_test)
  add_dependencies(tunnel_probe_test tunnel-probe)
endif()
