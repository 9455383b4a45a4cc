# The cloud services (label cloud-services): the ciphers against openssl, the settings' forms,
# the TV-programme client, the programme manager and its cache, the usage-event sender and the
# application's usage events, on seams run by hand and against the fakes of tools/cloud-fakes
# over TLS (python3 and openssl).
set(_t ${CMAKE_CURRENT_LIST_DIR})
quarn_test(tv_app_cloud_test LABELS cloud-services unit
  SOURCES ${_t}/tdac_settings_test.cpp ${_t}/tavrel_dtv_api_client_test.cpp ${_t}/schedule_programs_manager_test.cpp
          ${_t}/event_hubs_sender_test.cpp ${_t}/usage_events_test.cpp
          NO_PCH
  DEPS tv_app_cloud platform_defaults platform_foundation OpenSSL::Crypto)

# The object-store client and its transfers against the fakes over TLS, and the sign-in client on
# seams run by hand (label cloud-recording).
quarn_test(tv_app_cloud_store_test LABELS cloud-recording unit
  SOURCES ${_t}/baidu_repository_test.cpp ${_t}/cloud_record_api_client_test.cpp NO_PCH
  DEPS tv_app_cloud tv_app_stream_source platform_defaults platform_foundation)
