quarn_test(platform_defaults_test LABELS platform unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_defaults_test.cpp
           DEPS platform_defaults)
