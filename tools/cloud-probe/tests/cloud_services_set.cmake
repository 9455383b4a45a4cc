# The cloud services from outside beside the launcher's set in a private network namespace, the
# fakes of tools/cloud-fakes on its loopback (label cloud-services): usage events of quarn-tv
# with and without consent, and cloud-probe's ranking.
quarn_test(cloud_services_set_test LABELS cloud-services integration LAUNCHER_SET TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_services_set_test.cpp NO_PCH
  DEPS platform_foundation platform_defaults)
# Under ThreadSanitizer the suite skips itself (libupnp), so it needs none of the programs there.
if(TARGET cloud_services_set_test AND NOT QUARN_SANITIZE_THREAD)
  add_dependencies(cloud_services_set_test cloud-probe defaults-write ui-probe quarn-tv quarn-helper quarn-dms quarn-server
                   UsbOstraDriver tsgen settinginfo_default store_defaults io_preset_defaults tv_app_resources
                   tv_app_programme_pictures)
endif()
