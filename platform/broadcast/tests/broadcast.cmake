quarn_test(platform_broadcast_test LABELS platform unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/crc_test.cpp ${CMAKE_CURRENT_LIST_DIR}/aribtext_test.cpp
           DEPS platform_broadcast)
quarn_test(platform_event_title_test LABELS guide-data unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/event_title_search_test.cpp
           DEPS platform_event_title)
