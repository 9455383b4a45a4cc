# The service provider against quarn-dms with the real programs in a private network namespace,
# in process, through a GUPnP control point and through cp-probe.
quarn_test(cp_provider_dms_test LABELS nt-provider integration TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/provider_dms_test.cpp NO_PCH
  DEPS tv_app_remote tv_app_shell tv_app_network_tuner platform_foundation)
if(TARGET cp_provider_dms_test)
  add_dependencies(cp_provider_dms_test cp-probe quarn-dms quarn-server UsbOstraDriver tsgen)
endif()
quarn_libupnp_tsan_suppressions(cp_provider_dms_test)
