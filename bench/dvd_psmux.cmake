# The DVD-VR program-stream multiplexer behind its DMW_ handle on a minute of 9.6 Mbit/s
# MPEG-2 with MP2, against ffmpeg's remux of the same streams into a VOB in the same run.
quarn_bench(bench_dvd_psmux SOURCES ${CMAKE_CURRENT_LIST_DIR}/dvd_psmux_bench.cpp DEPS dw_dvd_mux quarn_testing)
