# cp-probe tune and record-quality through the network-tuner transport against quarn-dms in a
# private network namespace.
quarn_test(cp_transport_dms_test LABELS nt-transport integration TIMEOUT 240
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport_dms_test.cpp NO_PCH
  DEPS tv_app_model tv_app_remote tv_app_shell platform_foundation)
if(TARGET cp_transport_dms_test)
  add_dependencies(cp_transport_dms_test cp-probe quarn-dms quarn-server UsbOstraDriver tsgen)
endif()
