# The MPEG audio library's units (paths from disc-writer/audio-codecs/).
list(APPEND DW_AUDIO_CODECS_SOURCES
  qv_mpega/qv_mpega.cpp qv_mpega/mie_buffering.cpp qv_mpega/freq_change.cpp qv_mpega/encode.cpp
  qv_mpega/decode.cpp qv_mpega/fft4g.cpp)
