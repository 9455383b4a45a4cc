# The disc writer's AAC decoder: decoded seconds per second against libavcodec's aac.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(QUARN_LIBAVCODEC QUIET IMPORTED_TARGET libavcodec libavutil)
endif()
if(QUARN_LIBAVCODEC_FOUND)
  quarn_bench(bench_disc_aac SOURCES ${CMAKE_CURRENT_LIST_DIR}/disc_aac_bench.cpp
              DEPS disc_writer_audio_codecs quarn_testing PkgConfig::QUARN_LIBAVCODEC)
else()
  message(STATUS "libavcodec not found: bench_disc_aac skipped")
endif()
