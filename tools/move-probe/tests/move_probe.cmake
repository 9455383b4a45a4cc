# move-probe from outside, as a user runs it, on simulated drives (a blank BD-RE and a blank
# DVD-RW).
quarn_test(move_probe_test LABELS dw-move integration
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/move_probe_test.cpp
           DEPS platform_foundation)
if(TARGET move_probe_test)
  add_dependencies(move_probe_test move-probe)
endif()
