# The AAC families (adif, crc, dual-mono) read each raw data block's elements and write the CRC
# through tsgen's ADTS fixture code (the playback decoder's parse).
target_link_libraries(esgen PRIVATE tools_tsgen_adts)
