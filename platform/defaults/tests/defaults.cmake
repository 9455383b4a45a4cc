quarn_test(platform_defaults_test LABELS platform unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_defaults_test.cpp
           DEPS platform_defaults)
quarn_test(platform_json_hostile_test LABELS links unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_hostile_test.cpp
           DEPS platform_defaults platform_tuner_device platform_foundation)
