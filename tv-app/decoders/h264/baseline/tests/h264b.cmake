# Baseline decoder tests: streams made by libx264 through ffmpeg at test time, FFmpeg's
# decoder as the reference.
set(H264B_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
quarn_test(h264b_test LABELS h264-baseline unit TIMEOUT 300 SHARDS 2
           SOURCES ${H264B_TEST_DIR}/h264b_decoder_test.cpp ${H264B_TEST_DIR}/h264b_fixtures.cpp
           DEPS tv_app_decoders_h264_baseline tools_decode_h264b_access_units)
if(TARGET h264b_test)
  add_dependencies(h264b_test h264b-decode)
endif()
quarn_test(h264b_syntax_test LABELS h264-baseline unit
           SOURCES ${H264B_TEST_DIR}/h264b_syntax_test.cpp
           DEPS tv_app_decoders_h264_baseline)

# The decoder and kernel sources compiled once more with AddressSanitizer and UBSan, fed
# damaged streams (in an AddressSanitizer build, the whole build's).
if(QUARN_ASAN_VARIANTS)
  get_target_property(_h264b_ipp_sources platform_ipp SOURCES)
  get_target_property(_h264b_ipp_dir platform_ipp SOURCE_DIR)
  list(TRANSFORM _h264b_ipp_sources PREPEND ${_h264b_ipp_dir}/)
  quarn_test(h264b_damaged_test LABELS h264-baseline unit TIMEOUT 600 NO_PCH
             SOURCES ${H264B_TEST_DIR}/h264b_damaged_test.cpp ${H264B_TEST_DIR}/h264b_fixtures.cpp
                     ${H264B_SOURCES} ${_h264b_ipp_sources}
             DEPS tools_decode_h264b_access_units)
  if(TARGET h264b_damaged_test)
    target_compile_options(h264b_damaged_test PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                           -fno-sanitize-recover=undefined)
    target_link_options(h264b_damaged_test PRIVATE -fsanitize=address,undefined)
    target_include_directories(h264b_damaged_test PRIVATE ${CMAKE_SOURCE_DIR})
  endif()
endif()
