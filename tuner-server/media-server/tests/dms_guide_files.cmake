# The guide and logo files of the published URLs, fetched from outside with the real programs
# (UsbOstraDriver, quarn-server "-p 0", quarn-dms) in a private network namespace after a BS
# scan and a BS guide collection: curl and the control point's content loader (cp-probe), whose
# guide times are the EIT's Japan time (label outside-faults too).
quarn_test(dms_guide_files_test LABELS dms-clients cp-data outside-faults integration TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dms_guide_files_test.cpp NO_PCH
  DEPS platform_foundation aribb24)
if(TARGET dms_guide_files_test)
  add_dependencies(dms_guide_files_test cp-probe quarn-dms quarn-server UsbOstraDriver tsgen)
endif()
