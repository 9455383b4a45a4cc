# drive-probe's medium commands from outside, on simulated drives, with images and checks of
# xorriso, mkudffs, udfinfo and 7-Zip.
quarn_test(drive_probe_media_test LABELS dw-media integration
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/drive_probe_media_test.cpp
           DEPS platform_foundation)
if(TARGET drive_probe_media_test)
  add_dependencies(drive_probe_media_test drive-probe)
endif()
