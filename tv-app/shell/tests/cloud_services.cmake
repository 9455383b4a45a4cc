# The cloud services as the shell links them (label cloud-services): the programme pictures from
# the bundle's images.
quarn_test(tv_shell_cloud_services_test LABELS cloud-services unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/cloud_services_test.cpp DEPS tv_app_shell tv_app_standins)
if(TARGET tv_shell_cloud_services_test)
  add_dependencies(tv_shell_cloud_services_test tv_app_programme_pictures)
endif()
