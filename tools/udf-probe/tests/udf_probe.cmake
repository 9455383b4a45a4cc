# udf-probe from outside, its fixtures and walks checked against 7zz, udfinfo and mkudffs.
quarn_test(udf_probe_test LABELS udf-descriptors integration
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/udf_probe_test.cpp
           DEPS platform_foundation)
if(TARGET udf_probe_test)
  add_dependencies(udf_probe_test udf-probe)
endif()
# Files written by udf-probe through the allocator, extents and file entries, read back by
# libudfread (a small reader linked into the test), 7zz and udfinfo.
find_package(PkgConfig REQUIRED)
pkg_check_modules(UDF_PROBE_UDFREAD REQUIRED IMPORTED_TARGET libudfread)
quarn_test(udf_probe_files_test LABELS udf-allocation integration
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/udf_probe_files_test.cpp
           DEPS platform_foundation PkgConfig::UDF_PROBE_UDFREAD)
if(TARGET udf_probe_files_test)
  add_dependencies(udf_probe_files_test udf-probe)
endif()
# The probe's tree commands (put, ls, rm, rename, stream) checked against 7zz, libudfread,
# udfclient and udfinfo.
quarn_test(udf_probe_tree_test LABELS udf-files integration
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/udf_probe_tree_test.cpp
           DEPS platform_foundation PkgConfig::UDF_PROBE_UDFREAD)
if(TARGET udf_probe_tree_test)
  add_dependencies(udf_probe_tree_test udf-probe)
endif()
# The probe through the logical volume: metadata fixtures, mkudffs, genisoimage and sparable
# images with injected defects, checked against 7zz, libudfread and udfinfo.
quarn_test(udf_probe_volume_test LABELS udf-volume integration
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/udf_probe_volume_test.cpp
           DEPS platform_foundation PkgConfig::UDF_PROBE_UDFREAD)
if(TARGET udf_probe_volume_test)
  add_dependencies(udf_probe_volume_test udf-probe)
endif()
# udf-probe image: every medium and format row read back by udfinfo, 7zz, isoinfo, xorriso and
# the probe's own mount.
quarn_test(udf_probe_image_test LABELS udf-image integration
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/udf_probe_image_test.cpp
           DEPS platform_foundation)
if(TARGET udf_probe_image_test)
  add_dependencies(udf_probe_image_test udf-probe)
endif()
# Write-once volumes on simulated DVD-Rs: laid out, appended in sessions, searched back past
# stray data and closed as plain UDF, read back by 7zz, libudfread, udfinfo and the probe.
quarn_test(udf_probe_wofs_test LABELS dw-write-once integration
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/udf_probe_wofs_test.cpp
           DEPS platform_foundation PkgConfig::UDF_PROBE_UDFREAD)
if(TARGET udf_probe_wofs_test)
  add_dependencies(udf_probe_wofs_test udf-probe drive-probe)
endif()
