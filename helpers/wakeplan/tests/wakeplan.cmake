# wakeplan: the tool as a process on the file and RTC backends.
quarn_test(wakeplan_test LABELS launcher unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wakeplan_test.cpp
  DEPS helpers_wakeplan platform_power)
if(TARGET wakeplan_test)
  add_dependencies(wakeplan_test wakeplan)
endif()
