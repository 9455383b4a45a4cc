# Remote viewing (label remote-client) and cloud recording (label cloud-recording) from outside,
# two programs on the same home (remote_set.h): home and away behind NAT gateways of their own
# in private network namespaces, the remote-viewing service between them; at home the set with
# quarn-dms as a remotable model and tunnel-probe as the tuner's side, ui-probe setup's pairing.
# The cloud program: ui-probe cloud-signin and the cloud-recording pane against the cloud fakes
# (the tuner poses as a model that records to the cloud). The remote program: away ui-probe
# remote's login and tunnels, the request tunnel carrying, the probe and quarn-tv playing
# through the stream tunnel (against FFmpeg's decode). Root only.
# Each takes a set slot (LAUNCHER_SET); the remote program, which compares pictures played in
# real time, a real-time one as well (SERIAL). Only in the plain build:
# libupnp is not clean under ThreadSanitizer, and the set's waits are not sized for sanitizers.
if(NOT QUARN_SANITIZE AND NOT QUARN_SANITIZE_THREAD)
  foreach(program IN ITEMS remote cloud)
    if(program STREQUAL "remote")
      set(labels remote-client integration)
      set(serial SERIAL)
    else()
      set(labels cloud-recording integration)
      set(serial)
    endif()
    quarn_test(tv_${program}_set_test LABELS ${labels} LAUNCHER_SET ${serial} TIMEOUT 600
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/${program}_set_test.cpp NO_PCH
      DEPS platform_foundation platform_defaults)
    if(TARGET tv_${program}_set_test)
      add_dependencies(tv_${program}_set_test ui-probe quarn-tv quarn-dms quarn-server UsbOstraDriver tsgen tunnel-probe
                       defaults-write settinginfo_default store_defaults io_preset_defaults tv_app_resources)
    endif()
  endforeach()
endif()
