# PSI quick analysers: tests.
quarn_test(broadcast_psi_test LABELS device-live unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/psi/tests/psi_analyze_test.cpp
  DEPS tuner_server_broadcast)
quarn_test(broadcast_psi_text_test LABELS broadcast-text unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/psi/tests/psi_eit_audio_test.cpp
  DEPS tuner_server_broadcast)
quarn_test(broadcast_psi_hostile_test LABELS links unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/psi/tests/psi_hostile_test.cpp
  DEPS tuner_server_broadcast)
