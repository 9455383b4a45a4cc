# The vendor vocabulary of the control point against quarn-dms's service descriptions: the
# media server's sources (all but its main) compiled into the test, as the schedule test does.
file(GLOB _voc_dms_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tuner-server/media-server/dms/*.cpp)
list(FILTER _voc_dms_sources EXCLUDE REGEX "/main\\.cpp$")
quarn_test(cp_vocabulary_dms_test LABELS cp-data unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vocabulary_dms_test.cpp ${_voc_dms_sources} NO_PCH
  DEPS tv_app_network_tuner)
if(TARGET cp_vocabulary_dms_test)
  target_link_libraries(cp_vocabulary_dms_test PRIVATE $<TARGET_PROPERTY:quarn-dms,LINK_LIBRARIES>)
  target_compile_definitions(cp_vocabulary_dms_test PRIVATE $<TARGET_PROPERTY:quarn-dms,COMPILE_DEFINITIONS>)
endif()
