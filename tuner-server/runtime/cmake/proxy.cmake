# Tuner-interface proxy (server, client, connection types): link needs and tests.
target_link_libraries(tuner_server_runtime PUBLIC tuner_server_framing platform_foundation)

set(_proxy_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
# The models the proxy calls are replaced by the fakes of proxy_fake_models.cpp.
quarn_test(proxy_test LABELS tuner-proxy unit
  SOURCES ${_proxy_tests}/proxy_eit_test.cpp ${_proxy_tests}/proxy_server_test.cpp
          ${_proxy_tests}/proxy_fake_models.cpp
  DEPS tuner_server_runtime)
quarn_test(proxy_instances_test LABELS tuner-proxy integration
  SOURCES ${_proxy_tests}/proxy_instances_test.cpp ${_proxy_tests}/proxy_fake_models.cpp
  DEPS tuner_server_runtime)
# The same library without fakes: the weak stand-ins make it link and answer on its own.
quarn_test(proxy_standalone_test LABELS tuner-proxy unit
  SOURCES ${_proxy_tests}/proxy_standalone_test.cpp
  DEPS tuner_server_runtime)
# The proxy writes the model core's preference block; the two static libraries depend on
# each other and are linked as a group.
target_link_libraries(tuner_server_runtime PUBLIC tuner_server_models_core)
