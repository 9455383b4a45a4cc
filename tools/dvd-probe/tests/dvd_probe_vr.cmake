# dvd-probe's DVD-VR commands from outside, on an ffmpeg-made stream, checked with ffprobe.
quarn_test(dvd_probe_vr_test LABELS dvd-vr-info integration
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/dvd_probe_vr_test.cpp
           DEPS platform_foundation)
if(TARGET dvd_probe_vr_test)
  add_dependencies(dvd_probe_vr_test dvd-probe)
endif()
