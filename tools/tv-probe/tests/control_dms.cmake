# Control in quarn-tv against quarn-dms in a private network namespace, the setup done: the
# connection session connects and the main window asks to tune (label tv-control).
quarn_test(tv_control_dms_test LABELS tv-control integration TIMEOUT 240
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/control_dms_test.cpp NO_PCH
  DEPS platform_foundation platform_defaults)
if(TARGET tv_control_dms_test)
  target_compile_definitions(tv_control_dms_test PRIVATE QUARN_MODEL_TESTS="${CMAKE_CURRENT_LIST_DIR}")
  add_dependencies(tv_control_dms_test quarn-tv quarn-dms quarn-server UsbOstraDriver tsgen)
endif()
