# A guide collection asked for while a channel plays through the network-tuner transport,
# against quarn-dms in a private network namespace: the live stream keeps flowing, the
# collection is refused or ended, and runs once the live play has ended.
quarn_test(cp_live_guide_dms_test LABELS epg-collection integration TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/live_guide_dms_test.cpp NO_PCH
  DEPS platform_foundation)
if(TARGET cp_live_guide_dms_test)
  add_dependencies(cp_live_guide_dms_test cp-probe quarn-dms quarn-server UsbOstraDriver tsgen)
endif()
