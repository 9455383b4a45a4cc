# The control point's programme-guide store linked beside the tuner server's guide model.
quarn_test(cp_epg_link_test LABELS cp-data unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/epg_link_test.cpp NO_PCH
  DEPS tv_app_network_tuner_guide tuner_server_models_epg)
if(TARGET cp_epg_link_test)
  target_compile_definitions(cp_epg_link_test PRIVATE
    EPG_STORE_LIBRARY_NAME="$<TARGET_FILE_NAME:tv_app_network_tuner_guide>")
endif()
