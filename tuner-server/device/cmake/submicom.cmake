# Sub-microcontroller stack: link needs and tests.
# The stack reads the start options (tuner-server/entry).
target_link_libraries(tuner_server_device PUBLIC tuner_server_models_core tuner_server_entry util)

set(_sm_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
quarn_test(device_submicom_test LABELS submicom unit
  SOURCES ${_sm_tests}/submicom_link_test.cpp ${_sm_tests}/submicom_model_test.cpp
          ${_sm_tests}/submicom_up_test.cpp ${_sm_tests}/submicom_rc_test.cpp
          ${_sm_tests}/submicom_extserial_test.cpp ${_sm_tests}/submicom_fakes.cpp
  DEPS tuner_server_device)
# submicom_fakes.cpp replaces the board's watchdog and self reset, which the device library
# defines too: the linker keeps the fakes, which come first.
if(TARGET device_submicom_test)
  target_link_options(device_submicom_test PRIVATE -Wl,--allow-multiple-definition)
endif()
