// libaribb24's text of a caption or superimposed-text PES (its own PES and data-group parser,
// then its decoder): the reference the caption tests compare this system's decoding with.
#pragma once

extern "C" {
#include <aribb24/aribb24.h>
#include <aribb24/decoder.h>
#include <aribb24/parser.h>
}

#include <cstdint>
#include <string>
#include <vector>

namespace live_test {

inline std::string aribb24_text(const std::vector<uint8_t>& pes) {
    arib_instance_t* inst = arib_instance_new(nullptr);
    arib_parser_t* parser = arib_get_parser(inst);
    arib_decoder_t* dec = arib_get_decoder(inst);
    const size_t header = pes[3] == 0xBD ? 9 + pes[8] : 6;
    arib_parse_pes(parser, pes.data() + header, pes.size() - header);
    size_t n = 0;
    const unsigned char* data = arib_parser_get_data(parser, &n);
    std::string text;
    if (data != nullptr && n > 0) {
        arib_initialize_decoder_a_profile(dec);
        char out[1024] = {};
        text.assign(out, arib_decode_buffer(dec, data, n, out, sizeof out));
        arib_finalize_decoder(dec);
    }
    arib_instance_destroy(inst);
    return text;
}

}  // namespace live_test
