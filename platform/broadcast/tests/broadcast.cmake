quarn_test(platform_broadcast_test LABELS platform unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/crc_test.cpp ${CMAKE_CURRENT_LIST_DIR}/aribtext_test.cpp
           DEPS platform_broadcast)
