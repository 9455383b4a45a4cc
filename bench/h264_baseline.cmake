# Baseline H.264 decoder against libavcodec's h264 decoder, one thread each.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(H264B_LIBAV IMPORTED_TARGET libavcodec libavutil)
endif()
if(H264B_LIBAV_FOUND)
  quarn_bench(bench_h264_baseline SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_baseline_bench.cpp
              DEPS tv_app_decoders_h264_baseline tools_decode_h264b_access_units quarn_testing
                   PkgConfig::H264B_LIBAV)
else()
  message(STATUS "libavcodec not found: bench_h264_baseline skipped")
endif()
