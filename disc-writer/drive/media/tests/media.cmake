quarn_test(disc_writer_drive_media_test LABELS dw-drive unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/medium_test.cpp
           DEPS disc_writer_drive_mmdrive disc_writer_drive_media disc_writer_base_clock platform_scsi platform_foundation)
