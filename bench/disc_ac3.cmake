# The disc writer's AC-3 encoder interface: encoded seconds per second against libavcodec's ac3
# encoder fed the same PCM directly.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(QUARN_LIBAVCODEC QUIET IMPORTED_TARGET libavcodec libavutil)
endif()
if(QUARN_LIBAVCODEC_FOUND)
  quarn_bench(bench_disc_ac3 SOURCES ${CMAKE_CURRENT_LIST_DIR}/disc_ac3_bench.cpp
              DEPS disc_writer_audio_codecs PkgConfig::QUARN_LIBAVCODEC)
else()
  message(STATUS "libavcodec not found: bench_disc_ac3 skipped")
endif()
