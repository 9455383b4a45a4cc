# drive-probe from outside, on two simulated drives.
quarn_test(drive_probe_test LABELS dw-mmc integration
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/drive_probe_test.cpp
           DEPS platform_foundation)
if(TARGET drive_probe_test)
  add_dependencies(drive_probe_test drive-probe)
endif()
