# Tuner-interface proxy (server, client, connection types): link needs and tests.
target_link_libraries(tuner_server_runtime PUBLIC tuner_server_framing platform_foundation)
