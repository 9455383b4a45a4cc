# The receiver model's parts of the tuner link (label tv-link).
# The firmware information and update files, and the HTTP downloader that fetches the
# information, against a loopback python3 http.server (label tv-link).
quarn_test(tv_firmware_files_test LABELS tv-link unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/firmware_files_test.cpp NO_PCH
  DEPS tv_app_model tv_app_remote)

# Screen errors, the found-tuner record and the volume queries over a fake sysfs tree.
quarn_test(tv_screen_volume_test LABELS tv-link unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/screen_volume_test.cpp NO_PCH
  DEPS tv_app_model tv_app_remote)

# ControlModel's tuner settings and queries against recording doubles.
quarn_test(tv_control_model_tuner_test LABELS tv-link unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/control_model_tuner_test.cpp NO_PCH
  DEPS tv_app_model tv_app_remote)
