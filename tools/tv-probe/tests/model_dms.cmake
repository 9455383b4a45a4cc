# quarn-tv's receiver model against quarn-dms in a private network namespace (label
# nt-transport), with a GUPnP control point's reading of quarn-dms's UDN.
quarn_test(tv_control_model_dms_test LABELS nt-transport integration TIMEOUT 240
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_dms_test.cpp NO_PCH
  DEPS platform_foundation platform_defaults)
if(TARGET tv_control_model_dms_test)
  add_dependencies(tv_control_model_dms_test quarn-tv quarn-dms quarn-server UsbOstraDriver tsgen)
endif()
