# Device-layer common services, network interfaces, board I/O, recorded contents, recording
# storage and online storage: link needs and tests.
find_package(ZLIB REQUIRED)
# The common services ask other instances through the tuner-interface proxy's client.
target_link_libraries(tuner_server_device PUBLIC tuner_server_models_core tuner_server_proxy
                      PRIVATE ZLIB::ZLIB)

set(_svc_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
quarn_test(device_services_test LABELS device-services unit
  SOURCES ${_svc_tests}/services_common_test.cpp ${_svc_tests}/services_network_test.cpp
          ${_svc_tests}/services_io_test.cpp ${_svc_tests}/services_storage_test.cpp
          ${_svc_tests}/services_online_storage_test.cpp ${_svc_tests}/services_neighbour_fakes.cpp
  DEPS tuner_server_device)
# services_neighbour_fakes.cpp replaces the other device modules' start and stop, which the
# device library defines too: the linker keeps the fakes, which come first.
if(TARGET device_services_test)
  target_link_options(device_services_test PRIVATE -Wl,--allow-multiple-definition)
endif()
quarn_test(device_file_modes_test LABELS links unit
  SOURCES ${_svc_tests}/services_file_modes_test.cpp ${_svc_tests}/services_neighbour_fakes.cpp
  DEPS tuner_server_device)
if(TARGET device_file_modes_test)
  target_link_options(device_file_modes_test PRIVATE -Wl,--allow-multiple-definition)
endif()
quarn_test(device_services_instances_test LABELS device-services integration
  SOURCES ${_svc_tests}/services_instances_test.cpp
  DEPS tuner_server_device)
quarn_test(device_services_e2e_test LABELS device-services integration
  SOURCES ${_svc_tests}/services_contents_e2e_test.cpp
  DEPS tuner_server_driver_fixture tuner_server_device usb_driver_proxy TIMEOUT 120)
# The other device modules replaced by recording stand-ins, in an executable of its own.
quarn_test(device_services_order_test LABELS device-services unit
  SOURCES ${_svc_tests}/services_order_test.cpp
  DEPS tuner_server_device)
# The stand-ins share names with the real modules of the same library: the linker keeps the
# test's definitions, which come first.
if(TARGET device_services_order_test)
  target_link_options(device_services_order_test PRIVATE -Wl,--allow-multiple-definition)
endif()
