quarn_test(disc_writer_drive_media_test LABELS dw-drive unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/medium_test.cpp
           DEPS disc_writer_drive_mmdrive disc_writer_drive_media disc_writer_base_clock platform_scsi platform_foundation)
# The medium classes and the burning engine on simulated drives of every writable kind.
quarn_test(disc_writer_medium_test LABELS dw-media unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/medium_base_test.cpp ${CMAKE_CURRENT_LIST_DIR}/medium_impl_test.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/burn_test.cpp ${CMAKE_CURRENT_LIST_DIR}/dvd_media_test.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/bd_media_test.cpp
           DEPS disc_writer_drive_mmdrive disc_writer_drive_media disc_writer_base_clock platform_scsi platform_foundation)
