# The vendor actions that change what the tuner receives (a channel scan, a tuning, the
# streaming channel) refused to another local user and taken from the tuner's own, with the real
# programs in a private network namespace (setpriv for the other user).
quarn_test(dms_own_user_test LABELS server-leftovers integration TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dms_own_user_test.cpp
  DEPS platform_foundation)
if(TARGET dms_own_user_test)
  add_dependencies(dms_own_user_test quarn-dms quarn-server UsbOstraDriver tsgen settinginfo_default
                   store_defaults io_preset_defaults)
endif()
