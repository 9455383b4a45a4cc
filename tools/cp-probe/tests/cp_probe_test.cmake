# The control point against quarn-dms with the real programs in a private network namespace,
# through cp-probe and in process.
quarn_test(cp_probe_test LABELS control-point integration TIMEOUT 240
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cp_probe_test.cpp NO_PCH
  DEPS tv_app_network_tuner platform_foundation)
if(TARGET cp_probe_test)
  add_dependencies(cp_probe_test cp-probe quarn-dms quarn-server UsbOstraDriver tsgen)
endif()

# An action to a device that never answers: the library's 30 s time-out, in a program of its own.
quarn_test(cp_timeout_test LABELS control-point integration TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cp_timeout_test.cpp NO_PCH
  DEPS tv_app_network_tuner)
