# Remote viewing from outside (label remote-client): home and away behind NAT gateways of their
# own in private network namespaces, the remote-viewing service between them; at home the set
# with quarn-dms as a remotable model and tunnel-probe as the tuner's side, ui-probe setup's
# pairing, and there ui-probe cloud-signin and the cloud-recording pane against the cloud fakes
# (label cloud-recording: the tuner poses as a model that records to the cloud); away ui-probe
# remote's login and tunnels, the request tunnel carrying, the probe and
# quarn-tv playing through the stream tunnel (against FFmpeg's decode). Root only.
# It takes a set slot (LAUNCHER_SET) and a real-time one (SERIAL). Only in the plain build:
# libupnp is not clean under ThreadSanitizer, and the set's waits are not sized for sanitizers.
if(NOT QUARN_SANITIZE AND NOT QUARN_SANITIZE_THREAD)
  quarn_test(tv_remote_set_test LABELS remote-client cloud-recording integration LAUNCHER_SET SERIAL TIMEOUT 600
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_set_test.cpp NO_PCH
    DEPS platform_foundation platform_defaults)
  if(TARGET tv_remote_set_test)
    add_dependencies(tv_remote_set_test ui-probe quarn-tv quarn-dms quarn-server UsbOstraDriver tsgen tunnel-probe
                     defaults-write settinginfo_default store_defaults io_preset_defaults tv_app_resources)
  endif()
endif()
