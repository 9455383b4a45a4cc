# bdav-probe analyse as a user runs it, on clips of 1440x1080i MPEG-2 and H.264 with a PCR
# jump, against ffprobe's reading of the same clips.
quarn_test(bdav_probe_analyse_test LABELS bdav-seek integration TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bdav_probe_analyse_test.cpp)
if(TARGET bdav_probe_analyse_test)
  add_dependencies(bdav_probe_analyse_test bdav-probe)
endif()
