# The media server's connections of the tuner-interface proxy (types 0, 1, 3, 4, 5, 7, 9):
# tests against link-time fakes of the media-server back end, through the test client.
set(_conn_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
quarn_test(proxyconn_test LABELS dms-connections integration
  SOURCES ${_conn_tests}/proxyconn_records_test.cpp ${_conn_tests}/proxyconn_commands_test.cpp
          ${_conn_tests}/proxyconn_callbacks_test.cpp ${_conn_tests}/proxyconn_fakes.cpp
  DEPS tuner_server_proxy dms_client)
# The fakes share names with the back end's stand-ins: the linker keeps the fakes, which come
# first.
if(TARGET proxyconn_test)
  target_link_options(proxyconn_test PRIVATE -Wl,--allow-multiple-definition)
endif()
# No fakes: what the connections answer while the back end is not linked.
quarn_test(proxyconn_defaults_test LABELS dms-connections integration
  SOURCES ${_conn_tests}/proxyconn_defaults_test.cpp
  DEPS tuner_server_proxy dms_client)
quarn_test(proxyconn_exit_test LABELS links integration
  SOURCES ${_conn_tests}/proxyconn_exit_test.cpp ${_conn_tests}/proxyconn_fakes.cpp
  DEPS tuner_server_proxy dms_client)
if(TARGET proxyconn_exit_test)
  target_link_options(proxyconn_exit_test PRIVATE -Wl,--allow-multiple-definition)
endif()
