# The AC-3 encoder interface's units (paths from disc-writer/audio-codecs/).
list(APPEND DW_AUDIO_CODECS_SOURCES ac3/ac3e.cpp ac3/ac3e_5_1.cpp)
