# bench_device_demux: the device demux alone on a media stream of the default broadcast with 20
# section filters on distinct PIDs, against memcpy of the same bytes and against libdvbpsi
# decoding PAT/PMT/SDT/EIT of the same buffer (when libdvbpsi is installed).
quarn_bench(bench_device_demux SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_demux_bench.cpp
            DEPS tuner_server_device tools_tsgen quarn_testing)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(DVBPSI_BENCH QUIET IMPORTED_TARGET libdvbpsi)
endif()
if(DVBPSI_BENCH_FOUND)
  target_link_libraries(bench_device_demux PRIVATE PkgConfig::DVBPSI_BENCH)
  target_compile_definitions(bench_device_demux PRIVATE DEVICE_DEMUX_BENCH_DVBPSI=1)
endif()
