# bench_mpeg_audio: the disc writer's MPEG audio handle against libtwolame (Layer II encoding,
# its default psychoacoustic model), libavcodec (mp2 encoding, mp2float decoding) and
# libswresample (44.1 to 48 kHz mono), in one run on the same PCM in memory.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(MPA_BENCH_LIBS QUIET IMPORTED_TARGET twolame libavcodec libavutil libswresample)
endif()
if(MPA_BENCH_LIBS_FOUND AND TARGET disc_writer_audio_codecs)
  quarn_bench(bench_mpeg_audio SOURCES ${CMAKE_CURRENT_LIST_DIR}/mpeg_audio_bench.cpp
              DEPS disc_writer_audio_codecs PkgConfig::MPA_BENCH_LIBS)
else()
  message(STATUS "libtwolame, libavcodec or libswresample not found: bench_mpeg_audio skipped")
endif()
