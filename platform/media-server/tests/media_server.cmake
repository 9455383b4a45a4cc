# platform_media_server: DIDL-Lite escaping and the HTTP server's path rules and answers.
quarn_test(platform_media_server_test LABELS dms-directory unit NO_PCH
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_server_test.cpp
  DEPS platform_media_server)
