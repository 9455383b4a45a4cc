quarn_test(platform_paths_test LABELS platform unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/paths_test.cpp
           DEPS platform_foundation)
