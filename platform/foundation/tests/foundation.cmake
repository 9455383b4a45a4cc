quarn_test(platform_foundation_test LABELS platform unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/run_loop_test.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/dispatch_test.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/notification_test.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/value_test.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/bundle_test.cpp
           DEPS platform_foundation)
quarn_test(platform_run_loop_stop_test LABELS links unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/run_loop_stop_test.cpp
           DEPS platform_foundation)
# Observers removed while other threads post to them (also under the sanitizers).
quarn_test(platform_notification_lifetime_test LABELS platform tv-lifetimes unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/notification_lifetime_test.cpp
           DEPS platform_foundation)
