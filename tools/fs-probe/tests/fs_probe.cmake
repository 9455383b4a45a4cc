# fs-probe from outside, as a user runs it, on four simulated drives (a BD-RE and a DVD-RW on
# UDF 2.50 fixtures of udf-probe, a blank DVD-R, a blank BD-RE); 7zz reads the images back.
quarn_test(fs_probe_test LABELS dw-front-end integration
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/fs_probe_test.cpp
           DEPS platform_foundation)
if(TARGET fs_probe_test)
  add_dependencies(fs_probe_test fs-probe udf-probe)
endif()
# fs-probe's formatting and fix-up on a blank DVD-R (the disc-at-once proxy, its staging folder
# "一時"), a blank BD-RE and a blank DVD-RW whose track 1 stays damaged, read back by 7zz; the
# staging folder, lock and prepare modes.
quarn_test(fs_probe_writing_test LABELS dw-write-once integration
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/fs_probe_writing_test.cpp
           DEPS platform_foundation)
if(TARGET fs_probe_writing_test)
  add_dependencies(fs_probe_writing_test fs-probe)
endif()
