# move-probe from outside, as a user runs it, on simulated drives (a blank BD-RE and a blank
# DVD-RW): a recording moved as BDAV onto the BD-RE read back by 7zz, libudfread and ffprobe, and one
# moved as DVD-VR onto the DVD-RW read back by udf-probe, udfinfo, ffprobe and dvd-probe.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MOVE_PROBE_UDFREAD REQUIRED IMPORTED_TARGET libudfread)
quarn_test(move_probe_test LABELS dw-move integration
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/move_probe_test.cpp
           DEPS platform_foundation disc_writer_bdav_testing PkgConfig::MOVE_PROBE_UDFREAD)
if(TARGET move_probe_test)
  add_dependencies(move_probe_test move-probe udf-probe dvd-probe)
endif()
