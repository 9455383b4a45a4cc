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

# The EPG timer's standby collection left out while quarn-dms streams a recording (the
# recorder's play-out state through the schedule model's peer), with the real programs in a
# private network namespace.
quarn_test(dms_playing_tsout_test LABELS server-leftovers integration TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dms_playing_tsout_test.cpp
  DEPS tuner_server_models_live tuner_server_runtime platform_foundation platform_defaults dms_client)
if(TARGET dms_playing_tsout_test)
  add_dependencies(dms_playing_tsout_test quarn-server quarn-dms UsbOstraDriver rec-client tsgen
                   settinginfo_default store_defaults io_preset_defaults)
endif()
