# quarn-helper: the watch's pieces over stand-in programs of the driver proxy and the tuner
# server, and the launcher as a process with the real programs (quarn-dms included) in a
# private network namespace.
quarn_test(launcher_test LABELS launcher unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/launcher_test.cpp
  DEPS helpers_launcher)
if(TARGET launcher_test)
  add_dependencies(launcher_test process_test_child)
endif()
quarn_test(launcher_process_test LABELS launcher integration LAUNCHER_SET TIMEOUT 240
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/launcher_process_test.cpp
  DEPS helpers_launcher)
if(TARGET launcher_process_test)
  add_dependencies(launcher_process_test quarn-helper quarn-server quarn-dms UsbOstraDriver tsgen)
endif()
