quarn_test(platform_scsi_test LABELS dw-mmc unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/sg_io_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sim_drive_test.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/drive_catalog_test.cpp
           DEPS platform_scsi platform_foundation)
