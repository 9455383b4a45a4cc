# The UDF floor's tests: descriptor encoding and builders, volume integrity and the space
# bitmaps on the file-backed test medium.
quarn_test(disc_writer_udf_test LABELS udf-descriptors unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/descriptor_test.cpp ${CMAKE_CURRENT_LIST_DIR}/builders_test.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/volume_integrity_test.cpp ${CMAKE_CURRENT_LIST_DIR}/us_bitmap_test.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/file_medium_test.cpp
           DEPS disc_writer_udf_testing disc_writer_udf disc_writer_base_clock)
