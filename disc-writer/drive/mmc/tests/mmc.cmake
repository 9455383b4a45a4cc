quarn_test(disc_writer_drive_mmc_test LABELS dw-mmc unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_list_test.cpp ${CMAKE_CURRENT_LIST_DIR}/mmc_test.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/dev_ctrl_test.cpp
           DEPS disc_writer_drive_mmc disc_writer_base_clock platform_scsi platform_foundation)
