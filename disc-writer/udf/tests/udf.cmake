# The UDF floor's tests: descriptor encoding and builders, volume integrity and the space
# bitmaps on the file-backed test medium.
quarn_test(disc_writer_udf_test LABELS udf-descriptors unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/descriptor_test.cpp ${CMAKE_CURRENT_LIST_DIR}/builders_test.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/volume_integrity_test.cpp ${CMAKE_CURRENT_LIST_DIR}/us_bitmap_test.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/file_medium_test.cpp
           DEPS disc_writer_udf_testing disc_writer_udf disc_writer_base_clock)
# Space and file data: the allocators, partitions, extents and file entries over small volumes
# of the test medium (ThreadSanitizer runs the allocator's two-thread case).
quarn_test(disc_writer_udf_allocation_test LABELS udf-allocation unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/allocator_test.cpp ${CMAKE_CURRENT_LIST_DIR}/partition_test.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/extents_test.cpp ${CMAKE_CURRENT_LIST_DIR}/file_entry_test.cpp
           DEPS disc_writer_udf_testing disc_writer_udf disc_writer_base_clock)
# Files and directories: the object register, the FID index, ICBs and their file and directory
# objects; the virtual tree of images, sector blocks and image streams; local file access (ThreadSanitizer
# runs the two-writer case).
quarn_test(disc_writer_udf_files_test LABELS udf-files unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp ${CMAKE_CURRENT_LIST_DIR}/image_tree_test.cpp
           DEPS disc_writer_udf_testing disc_writer_udf disc_writer_base_clock)
# The logical volume: mounting of images made by mkudffs, genisoimage and udf-probe, node
# operations, fix-up, sparing and the VAT (ThreadSanitizer runs the concurrent case).
quarn_test(disc_writer_udf_volume_test LABELS udf-volume unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/volume_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sparing_test.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/allocators_test.cpp
           DEPS disc_writer_udf_testing disc_writer_udf disc_writer_base_clock)
# The metadata fixtures come from udf-probe.
if(TARGET disc_writer_udf_volume_test)
  add_dependencies(disc_writer_udf_volume_test udf-probe)
endif()
# The disc-image formatter: creation rules, layout per medium, the structures' bytes and the
# ISO 9660 bridge, over sparse local files.
quarn_test(disc_writer_udf_image_test LABELS udf-image unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_formatter_test.cpp
           DEPS disc_writer_udf disc_writer_base_clock)
# The write-once data partition and its allocator, and the in-memory metadata partition over
# it, on the sequential test medium.
quarn_test(disc_writer_udf_write_once_test LABELS dw-front-end unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/write_once_test.cpp ${CMAKE_CURRENT_LIST_DIR}/write_once_metadata_test.cpp
           DEPS disc_writer_udf_testing disc_writer_udf disc_writer_base_clock)
# The write-once volume format (the descriptor's bytes and reading, the search back for the
# newest descriptor) and the write-once logical volume over formatted discs, on the sequential
# test medium.
quarn_test(disc_writer_udf_wofs_volume_test LABELS dw-write-once unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/wofs_volume_test.cpp ${CMAKE_CURRENT_LIST_DIR}/write_once_volume_test.cpp
           DEPS disc_writer_udf_testing disc_writer_udf disc_writer_base_clock)
# The disc-at-once proxy over simulated drives: staging, burning, the kept staging folder and
# the refused paths.
quarn_test(disc_writer_udf_dao_test LABELS dw-write-once unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/dao_proxy_test.cpp
           DEPS disc_writer_udf disc_writer_drive_mmdrive disc_writer_drive_media disc_writer_base_clock platform_scsi
                platform_foundation)
