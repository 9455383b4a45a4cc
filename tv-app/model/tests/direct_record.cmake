# The direct recording controller over fake sources: result codes, start and stop, the
# announcements from the recordings list, concurrent callers (labels ui-osd, and tv-control for
# the ThreadSanitizer run).
quarn_test(tv_direct_record_test LABELS ui-osd tv-control unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/direct_record_test.cpp NO_PCH
  DEPS tv_app_model tv_app_standins tv_app_remote)
