# parts-probe tables as a user runs it, on tsgen broadcasts and a recording of the BDAV
# fixtures, against psi-check's (libdvbpsi's) reading of the same files.
quarn_test(parts_probe_test LABELS partial-ts-input integration TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/parts_probe_test.cpp
  DEPS disc_writer_bdav_testing platform_foundation)
if(TARGET parts_probe_test)
  add_dependencies(parts_probe_test parts-probe psi-check tsgen)
endif()
