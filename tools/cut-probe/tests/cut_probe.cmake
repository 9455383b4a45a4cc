# cut-probe on a partial stream of a tsgen HD broadcast, against ffprobe, ffmpeg and psi-check.
quarn_test(cut_probe_test LABELS partial-ts-output integration TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cut_probe_test.cpp
  DEPS platform_foundation)
if(TARGET cut_probe_test)
  add_dependencies(cut_probe_test cut-probe parts-probe psi-check tsgen)
endif()
