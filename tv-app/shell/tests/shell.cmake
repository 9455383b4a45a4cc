# The shell's tests (label tv-shell): the delegate's life cycle and the 05:01 schedule, the
# tuner-server link against fake peers, the programme event and the genre table.
set(_t ${CMAKE_CURRENT_SOURCE_DIR}/tests)
# What the process tests run: quarn-tv beside the driver proxy and the tuner server.
set(_tv_processes quarn-tv quarn-server UsbOstraDriver tsgen blackscreen_template store_defaults)
quarn_test(tv_shell_test LABELS tv-shell unit
  SOURCES ${_t}/life_cycle_test.cpp ${_t}/daemon_access_test.cpp ${_t}/crypt_test.cpp
          ${_t}/utility_test.cpp
  DEPS tv_app_shell tv_app_standins)

# The alerts and the password window on the toolkit, offscreen, driven with QTest.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
quarn_test(tv_shell_alert_test LABELS tv-shell unit
  SOURCES ${_t}/alerts_test.cpp NO_PCH
  DEPS tv_app_shell tv_app_standins Qt6::Widgets Qt6::Test)

# quarn-tv as a process beside the driver proxy and quarn-server "-p 0".
quarn_test(tv_shell_process_test LABELS tv-shell integration
  SOURCES ${_t}/tv_process_test.cpp
  DEPS tv_app_shell tv_app_standins)
if(TARGET tv_shell_process_test)
  add_dependencies(tv_shell_process_test ${_tv_processes})
endif()

# The Qy layer and the polling task, compiled here without the rest of the shell so the
# ThreadSanitizer build (label tv-threads) builds only them.
quarn_test(tv_shell_threads_test LABELS tv-shell tv-threads unit
  SOURCES ${_t}/qy_test.cpp ${_t}/polling_task_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/qy.cpp ${CMAKE_CURRENT_SOURCE_DIR}/polling_task.cpp
  DEPS platform_foundation)

# Hot keys on an X server of the test's own (Xvfb, xdotool).
find_package(X11 REQUIRED)
quarn_test(tv_shell_x11_test LABELS tv-shell integration
  SOURCES ${_t}/hot_keys_test.cpp
  DEPS tv_app_shell tv_app_standins X11::X11)

# quarn-tv under an X server of the test's own, checked from outside (xdotool, ffmpeg).
quarn_test(tv_shell_display_test LABELS tv-shell integration
  SOURCES ${_t}/tv_display_test.cpp
  DEPS tv_app_shell tv_app_standins)
if(TARGET tv_shell_display_test)
  add_dependencies(tv_shell_display_test ${_tv_processes})
endif()
