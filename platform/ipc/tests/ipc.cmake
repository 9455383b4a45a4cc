quarn_test(platform_ipc_test LABELS platform unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/value_codec_test.cpp ${CMAKE_CURRENT_LIST_DIR}/server_test.cpp
  DEPS platform_ipc)
quarn_test(platform_ipc_process_test LABELS platform integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rpc_process_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/notifications_test.cpp
  DEPS platform_ipc)
quarn_test(platform_ipc_hostile_test LABELS links unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_hostile_test.cpp
  DEPS platform_ipc)
# Endpoints of killed observers swept at the next endpoint.
quarn_test(platform_ipc_sweep_test LABELS server-gaps integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/endpoint_sweep_test.cpp
  DEPS platform_ipc)
