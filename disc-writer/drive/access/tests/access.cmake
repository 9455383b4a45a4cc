quarn_test(disc_writer_drive_access_test LABELS dw-drive unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/medium_access_test.cpp
           DEPS disc_writer_drive_access)
