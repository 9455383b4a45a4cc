# Control: the singleton's roads, tunnel ports and callbacks, the function controllers and the
# worker, against a fake model maker, tunnel client and delayed-call queue (label tv-control).
quarn_test(tv_control_test LABELS tv-control unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/control_test.cpp NO_PCH
  DEPS tv_app_model tv_app_remote)

# The channel road of Control and ControlModel against a recording receiver engine and
# transport: URL parameters, switches, settings, quality, segments, starting channels.
quarn_test(tv_control_channel_test LABELS tv-control unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/control_channel_test.cpp NO_PCH
  DEPS tv_app_model tv_app_remote)

# ControlModel's notes and events to notifications, scans and channel lists.
quarn_test(tv_control_notes_test LABELS tv-control unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/control_notes_test.cpp NO_PCH
  DEPS tv_app_model tv_app_remote)

# The connection establishment session: states, versions, the firmware decision, the
# information read from a loopback HTTP server.
quarn_test(tv_connection_session_test LABELS tv-control unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/connection_session_test.cpp NO_PCH
  DEPS tv_app_model tv_app_remote)

# The pairing, relay-station, affiliation, network-setting and device-search controllers over
# a fake of the tuner's settings (label ui-connection).
quarn_test(tv_model_pairing_test LABELS ui-connection unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/pairing_test.cpp NO_PCH
  DEPS tv_app_model tv_app_remote)
