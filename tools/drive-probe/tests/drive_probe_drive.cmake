# drive-probe's drive-object and device-controller commands from outside, on two simulated drives.
quarn_test(drive_probe_drive_test LABELS dw-drive integration
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/drive_probe_drive_test.cpp
           DEPS platform_foundation)
if(TARGET drive_probe_drive_test)
  add_dependencies(drive_probe_drive_test drive-probe)
endif()
