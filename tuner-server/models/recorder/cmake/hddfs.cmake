# HDD title store: link needs and tests. The recorder library and the proxy call each other.
set_property(TARGET tuner_server_models_recorder PROPERTY LINK_INTERFACE_MULTIPLICITY 3)

set(_hdd_tests ${CMAKE_CURRENT_SOURCE_DIR}/hddFs/tests)
quarn_test(models_hdd_store_test LABELS hdd-store integration
  SOURCES ${_hdd_tests}/hdd_store_test.cpp ${_hdd_tests}/hdd_recording_test.cpp
  DEPS tuner_server_models_recorder tuner_server_device TIMEOUT 300)
# quarn-server asked from outside through the proxy.
quarn_test(models_hdd_store_process_test LABELS hdd-store integration
  SOURCES ${_hdd_tests}/hdd_process_test.cpp
  DEPS tuner_server_proxy tuner_server_runtime)
if(TARGET models_hdd_store_process_test)
  add_dependencies(models_hdd_store_process_test quarn-server)
endif()
