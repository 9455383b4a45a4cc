# The record-schedule vocabulary of the control point against quarn-dms's own reader and writer:
# the media server's sources (all but its main) compiled into the test with the media server's
# own libraries and definitions.
file(GLOB _dms_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tuner-server/media-server/dms/*.cpp)
list(FILTER _dms_sources EXCLUDE REGEX "/main\\.cpp$")
quarn_test(cp_xsrs_dms_test LABELS control-point unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/xsrs_dms_test.cpp ${_dms_sources} NO_PCH
  DEPS tv_app_network_tuner)
if(TARGET cp_xsrs_dms_test)
  target_link_libraries(cp_xsrs_dms_test PRIVATE $<TARGET_PROPERTY:quarn-dms,LINK_LIBRARIES>)
  target_compile_definitions(cp_xsrs_dms_test PRIVATE $<TARGET_PROPERTY:quarn-dms,COMPILE_DEFINITIONS>)
endif()
