# dvd-probe from outside, on ffmpeg-made streams, checked with ffprobe and ffmpeg.
quarn_test(dvd_probe_test LABELS dvd-mux-base integration
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/dvd_probe_test.cpp
           DEPS platform_foundation)
if(TARGET dvd_probe_test)
  add_dependencies(dvd_probe_test dvd-probe)
endif()

# dvd-probe mux: the multiplexer handle's output read back pack by pack and with ffprobe.
quarn_test(dvd_mux_probe_test LABELS dvd-mux integration
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/dvd_mux_probe_test.cpp
           DEPS platform_foundation)
if(TARGET dvd_mux_probe_test)
  add_dependencies(dvd_mux_probe_test dvd-probe)
endif()

# dvd-probe convert: the DVD-VR translator from outside, read back with ffprobe.
quarn_test(dvd_convert_probe_test LABELS dvd-graph integration
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/dvd_convert_probe_test.cpp
           DEPS disc_writer_move_dvd_graph_testing platform_foundation)
if(TARGET dvd_convert_probe_test)
  add_dependencies(dvd_convert_probe_test dvd-probe)
endif()
