# Tests of the SI text decoder and its converters (label receiver-scanners), with libaribb24 as
# an independent decoder of the same bytes when it is installed (a test-only dependency).
set(_text_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
quarn_test(receiver_text_test LABELS receiver-scanners unit
  SOURCES ${_text_tests}/text_decoder_test.cpp
  DEPS platform_broadcast_text tools_tsgen)
if(TARGET receiver_text_test)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(ARIBB24_TEXT QUIET IMPORTED_TARGET aribb24)
  endif()
  if(ARIBB24_TEXT_FOUND)
    target_link_libraries(receiver_text_test PRIVATE PkgConfig::ARIBB24_TEXT)
    target_compile_definitions(receiver_text_test PRIVATE RECEIVER_TEXT_HAVE_ARIBB24=1)
  endif()
endif()
