# udf-probe from outside, its fixtures and walks checked against 7zz, udfinfo and mkudffs.
quarn_test(udf_probe_test LABELS udf-descriptors integration
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/udf_probe_test.cpp
           DEPS platform_foundation)
if(TARGET udf_probe_test)
  add_dependencies(udf_probe_test udf-probe)
endif()
