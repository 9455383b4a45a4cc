quarn_test(disc_writer_drive_mmdrive_test LABELS dw-drive unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/mm_drive_test.cpp
           DEPS disc_writer_drive_mmdrive disc_writer_base_clock platform_scsi platform_foundation)
