# platform_media_server: DIDL-Lite escaping and the HTTP server's path rules and answers.
quarn_test(platform_media_server_test LABELS dms-directory unit NO_PCH
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_server_test.cpp
  DEPS platform_media_server)
# The owner's files on the UPnP device's port, where a remote-viewing tunnel to the tuner's
# request port reaches them (label remote-client). Not under ThreadSanitizer: libupnp is not
# clean there.
if(NOT QUARN_SANITIZE_THREAD)
  quarn_test(platform_media_server_upnp_files_test LABELS remote-client dms-directory unit NO_PCH
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/upnp_files_test.cpp
    DEPS platform_media_server)
endif()
