# The front end on simulated drives (a BD-RE with a UDF 2.50 metadata volume from udf-probe, a
# blank DVD-R, a blank BD-RE) on the fake clock: the object, its events and their threads,
# selection and mounting, disc information, files and directories by path.
quarn_test(disc_writer_udf_front_end_test LABELS dw-front-end unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/front_end_test.cpp
           DEPS disc_writer_udf_front_end disc_writer_udf_testing disc_writer_drive_mmdrive disc_writer_base_clock
                platform_scsi platform_foundation)
if(TARGET disc_writer_udf_front_end_test)
  add_dependencies(disc_writer_udf_front_end_test udf-probe)
endif()
# The front end's formatting, burning, fix-up and writing control on a blank DVD-R (through the
# disc-at-once proxy) and a blank BD-RE; the close and repair rounds of a damaged track 1.
quarn_test(disc_writer_udf_writing_control_test LABELS dw-write-once unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/writing_control_test.cpp
           DEPS disc_writer_udf_front_end disc_writer_udf_testing disc_writer_drive_mmdrive disc_writer_base_clock platform_scsi platform_foundation)
