# cloud-probe and defaults-write against the fake event hub (label cloud-services).
quarn_test(cloud_probe_test LABELS cloud-services unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_probe_test.cpp NO_PCH
  DEPS platform_foundation platform_defaults)
if(TARGET cloud_probe_test)
  add_dependencies(cloud_probe_test cloud-probe defaults-write)
endif()
