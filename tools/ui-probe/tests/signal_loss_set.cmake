# ui-probe osd --lose-signal beside the launcher's set in a private network namespace (label
# ui-osd): a loss of signal scripted on the simulated tuner while a service plays makes E202 or
# E201 the current screen error, drawn on the error view's plate, until the signal is back.
quarn_test(ui_probe_signal_loss_set_test LABELS ui-osd integration LAUNCHER_SET TIMEOUT 150
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/signal_loss_set_test.cpp NO_PCH
  DEPS platform_foundation platform_defaults)
if(TARGET ui_probe_signal_loss_set_test)
  add_dependencies(ui_probe_signal_loss_set_test ui-probe quarn-helper quarn-dms quarn-server UsbOstraDriver
                   tsgen settinginfo_default store_defaults io_preset_defaults tv_app_resources)
endif()
