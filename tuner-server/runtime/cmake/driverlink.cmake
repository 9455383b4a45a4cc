# Driver link (distributed-objects client, driver socket client) and the platform layer's tuner,
# stream and title functions over it: link needs and tests.
target_link_libraries(tuner_server_runtime PUBLIC platform_ipc tuner_server_framing
                      usb_driver_records platform_foundation Scrivel)
