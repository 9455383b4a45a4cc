# The AAC decoder's units (paths from disc-writer/audio-codecs/).
list(APPEND DW_AUDIO_CODECS_SOURCES aac/qvaacd.cpp aac/bit_reader.cpp aac/stream_format.cpp
  aac/block.cpp aac/filterbank.cpp aac/pcm.cpp)
