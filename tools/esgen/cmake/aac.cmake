# The AAC families (adif, crc, dual-mono) learn where each element of a raw data block lies from
# the playback decoder's parse.
target_link_libraries(esgen PRIVATE tv_app_decoders_aac)
