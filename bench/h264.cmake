# High-profile H.264 decoder against libavcodec's h264 decoder on a 1440x1080i stream, with one and with N threads.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(H264HP_LIBAV IMPORTED_TARGET libavcodec libavutil)
endif()
if(H264HP_LIBAV_FOUND)
  quarn_bench(bench_h264 SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_bench.cpp
              DEPS tv_app_decoders_h264_hp quarn_testing PkgConfig::H264HP_LIBAV)
else()
  message(STATUS "libavcodec not found: bench_h264 skipped")
endif()
