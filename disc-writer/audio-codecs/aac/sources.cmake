# The AAC decoder's units (paths from disc-writer/audio-codecs/).
list(APPEND DW_AUDIO_CODECS_SOURCES aac/qvaacd.cpp aac/bit_reader.cpp aac/stream_format.cpp
  aac/block.cpp aac/filterbank.cpp aac/gain_control.cpp aac/pcm.cpp aac/pred_cc_drc.cpp aac/sbr.cpp)
# The transform and sample loops are written to vectorise; -O3 vectorises them (no change of
# the arithmetic: no reassociation, no contraction).
set_source_files_properties(aac/filterbank.cpp PROPERTIES COMPILE_OPTIONS "-O3;-ffp-contract=off")
set_source_files_properties(aac/pcm.cpp PROPERTIES COMPILE_OPTIONS "-O3;-ffp-contract=off")
set_source_files_properties(aac/sbr.cpp PROPERTIES COMPILE_OPTIONS "-O3;-ffp-contract=off")
