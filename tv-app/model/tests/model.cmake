# The application model's value objects (label tv-shell).
quarn_test(tv_model_test LABELS tv-shell unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/event_test.cpp DEPS tv_app_model)

# Channels, the channel store, the record converters, media contents and the image cache.
find_package(JPEG REQUIRED)
set(_t ${CMAKE_CURRENT_SOURCE_DIR}/tests)
quarn_test(tv_model_values_test LABELS tv-model-values unit
  SOURCES ${_t}/channel_test.cpp ${_t}/channel_list_test.cpp ${_t}/converters_test.cpp
          ${_t}/media_content_test.cpp ${_t}/image_manager_test.cpp
  DEPS tv_app_model tv_app_standins JPEG::JPEG)
if(TARGET tv_model_values_test)
  add_dependencies(tv_model_values_test tv_app_resources)
endif()
