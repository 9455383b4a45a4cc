# The receiver model's recordings, guide, reservations, storage, mail and messages against a
# recording service provider, receiver engine and transport (label tv-recordings).
set(_t ${CMAKE_CURRENT_SOURCE_DIR}/tests)
quarn_test(tv_recordings_test LABELS tv-recordings unit
  SOURCES ${_t}/recordings_test.cpp NO_PCH
  DEPS tv_app_model tv_app_standins tv_app_remote)

# Control's recordings, thumbnail caches, recording channel and storage questions.
quarn_test(tv_control_recordings_test LABELS tv-recordings unit
  SOURCES ${_t}/control_recordings_test.cpp NO_PCH
  DEPS tv_app_model tv_app_standins tv_app_remote)

# The recorded-playback controller, and the receiver messages with the broadcaster-mail store.
quarn_test(tv_rec_play_test LABELS tv-recordings unit
  SOURCES ${_t}/rec_play_test.cpp ${_t}/messages_test.cpp NO_PCH
  DEPS tv_app_model tv_app_standins tv_app_remote)
