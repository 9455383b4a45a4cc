# AAC decoder: decoded seconds per second against libavcodec's aac on the same streams (its
# samples turned into 16-bit ones by libswresample, as this decoder hands them out).
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(QUARN_LIBAVCODEC QUIET IMPORTED_TARGET libavcodec libavutil)
endif()
if(PkgConfig_FOUND)
  pkg_check_modules(AAC_BENCH_SWR QUIET IMPORTED_TARGET libswresample)
endif()
if(QUARN_LIBAVCODEC_FOUND AND AAC_BENCH_SWR_FOUND)
  quarn_bench(bench_aac SOURCES ${CMAKE_CURRENT_LIST_DIR}/aac_bench.cpp
              DEPS tv_app_decoders_aac quarn_testing PkgConfig::QUARN_LIBAVCODEC PkgConfig::AAC_BENCH_SWR)
  add_dependencies(bench_aac esgen)
else()
  message(STATUS "libavcodec or libswresample not found: bench_aac skipped")
endif()
