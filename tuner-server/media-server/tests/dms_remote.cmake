# quarn-dms's remote-viewing account and remote setting through its vendor service, with the
# real programs in a private network namespace (label remote-client). Not under
# ThreadSanitizer: libupnp, which quarn-dms serves with, is not clean there.
if(NOT QUARN_SANITIZE_THREAD)
  quarn_test(dms_remote_test LABELS remote-client integration TIMEOUT 180
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/dms_remote_test.cpp NO_PCH
    DEPS platform_account_codec platform_defaults platform_foundation)
  if(TARGET dms_remote_test)
    add_dependencies(dms_remote_test quarn-dms quarn-server UsbOstraDriver tsgen
                     settinginfo_default store_defaults io_preset_defaults)
  endif()
endif()
