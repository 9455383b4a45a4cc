# The media-server back end: the content-directory manager over doubles of its neighbour
# models, the auto-display cycle on the runtime's test clock, the virtual files (checked with
# pngcheck and ffmpeg) and the media-server model.
quarn_test(dms_directory_test LABELS dms-directory unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cds_manager_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/auto_message_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/virtual_directory_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/dms_main_test.cpp
  DEPS tuner_server_media_server tuner_server_proxy platform_foundation
  UNITY_SKIP ${CMAKE_CURRENT_LIST_DIR}/dms_main_test.cpp)
if(TARGET dms_directory_test)
  add_dependencies(dms_directory_test plte_chunk settinginfo_default)
  find_package(ZLIB REQUIRED)
  target_link_libraries(dms_directory_test PRIVATE ZLIB::ZLIB)
endif()

# quarn-dms with the real programs in a private network namespace, browsed by a GUPnP control
# point (python3-gi with gir1.2-gupnp-1.6).
quarn_test(dms_browse_test LABELS dms-directory integration TIMEOUT 240
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dms_browse_test.cpp
  DEPS dms_client tuner_server_proxy platform_ipc platform_foundation)
if(TARGET dms_browse_test)
  add_dependencies(dms_browse_test quarn-dms quarn-server UsbOstraDriver tsgen cp-probe)
endif()
