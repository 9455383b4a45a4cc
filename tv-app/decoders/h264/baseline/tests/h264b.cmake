# Baseline decoder tests: streams made by libx264 through ffmpeg at test time, FFmpeg's
# decoder as the reference.
set(H264B_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
quarn_test(h264b_test LABELS h264-baseline unit TIMEOUT 300
           SOURCES ${H264B_TEST_DIR}/h264b_decoder_test.cpp ${H264B_TEST_DIR}/h264b_fixtures.cpp
           DEPS tv_app_decoders_h264_baseline tools_decode_h264b_access_units)
