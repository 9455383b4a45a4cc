# bench_dms_stream: a title recorded by the running quarn-server read whole over HTTP through
# the tuner-interface proxy and quarn-dms, against a plain read of its file in the same run.
quarn_bench(bench_dms_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/dms_stream_bench.cpp
            DEPS tuner_server_models_live tuner_server_runtime platform_foundation platform_defaults
                 platform_tuner_device dms_client quarn_testing)
if(TARGET bench_dms_stream)
  add_dependencies(bench_dms_stream quarn-dms quarn-server UsbOstraDriver rec-client tsgen
                   settinginfo_default store_defaults io_preset_defaults)
endif()
