# Platform layer host services, saved data, recording volumes and user-defaults access.
target_link_libraries(tuner_server_runtime PUBLIC platform_defaults platform_foundation Scrivel)
quarn_test(tuner_server_macpd_test LABELS platform unit
           SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/macpd/tests/ud_access_test.cpp
                   ${CMAKE_CURRENT_SOURCE_DIR}/macpd/tests/saved_data_test.cpp
                   ${CMAKE_CURRENT_SOURCE_DIR}/macpd/tests/storage_manager_test.cpp
           DEPS tuner_server_runtime)
