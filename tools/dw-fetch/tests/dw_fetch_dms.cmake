# From outside: dw-fetch fetches a title that quarn-server recorded from quarn-dms, in a
# private network namespace. (Label dw-fetch-dms, not dw-fetch: under ThreadSanitizer the
# tuner server's recording stops at a lock-order report of its own, which is not the
# download's.)
quarn_test(dw_fetch_dms_test LABELS dw-fetch-dms integration TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dw_fetch_dms_test.cpp
  DEPS dms_client tuner_server_proxy tuner_server_models_live tuner_server_runtime platform_ipc
       platform_defaults platform_foundation platform_tuner_device)
if(TARGET dw_fetch_dms_test)
  add_dependencies(dw_fetch_dms_test dw-fetch quarn-dms quarn-server UsbOstraDriver rec-client tsgen
                   settinginfo_default store_defaults io_preset_defaults)
endif()
