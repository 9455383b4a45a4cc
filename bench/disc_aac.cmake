# The disc writer's AAC decoder: decoded seconds per second against libavcodec's aac (its
# samples turned into 16-bit ones by libswresample, as this decoder hands them out).
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(QUARN_LIBAVCODEC QUIET IMPORTED_TARGET libavcodec libavutil)
  pkg_check_modules(AAC_BENCH_SWR QUIET IMPORTED_TARGET libswresample)
endif()
if(QUARN_LIBAVCODEC_FOUND AND AAC_BENCH_SWR_FOUND)
  quarn_bench(bench_disc_aac SOURCES ${CMAKE_CURRENT_LIST_DIR}/disc_aac_bench.cpp
              DEPS disc_writer_audio_codecs quarn_testing PkgConfig::QUARN_LIBAVCODEC
              PkgConfig::AAC_BENCH_SWR)
else()
  message(STATUS "libavcodec or libswresample not found: bench_disc_aac skipped")
endif()
