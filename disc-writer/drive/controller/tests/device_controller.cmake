quarn_test(disc_writer_drive_controller_test LABELS dw-drive unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_controller_test.cpp
           DEPS disc_writer_drive_controller disc_writer_base_clock platform_scsi platform_foundation)
