quarn_test(tuner_device_test LABELS driver-proxy unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/ts_fixture.cpp ${CMAKE_CURRENT_LIST_DIR}/ts_stream_test.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/channel_map_test.cpp ${CMAKE_CURRENT_LIST_DIR}/manager_test.cpp
           DEPS platform_tuner_device platform_foundation)
quarn_test(tuner_device_broadcast_test LABELS driver-proxy integration
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/ts_fixture.cpp ${CMAKE_CURRENT_LIST_DIR}/default_broadcast_test.cpp
           DEPS platform_tuner_device platform_foundation TIMEOUT 180)
