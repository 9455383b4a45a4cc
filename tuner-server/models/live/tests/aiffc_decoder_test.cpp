// The AIFF and AIFF-C reader: hand-built files for the container rules and the malformed
// chunks, and files made by sox at every accepted rate. Every buffer ends at a page the
// process cannot read, so a read past its end faults at once.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/testing/testing.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/models/live/live_registration.h"
#include "tuner-server/models/live/model/dtv/demux/aiffc_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A copy of some bytes placed so that its last byte is the last readable byte of a mapping.
class Guarded {
   public:
    explicit Guarded(const Bytes& bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t pages = (bytes.size() + page - 1) / page + 1;
        size_ = pages * page;
        void* map = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(map, MAP_FAILED);
        base_ = static_cast<uint8_t*>(map);
        mprotect(base_ + size_ - page, page, PROT_NONE);
        data_ = base_ + size_ - page - bytes.size();
        if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
        length_ = static_cast<uint32_t>(bytes.size());
    }
    ~Guarded() { munmap(base_, size_); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    const uint8_t* data() const { return data_; }
    uint32_t length() const { return length_; }

   private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    uint32_t length_ = 0;
};

void put32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void put_id(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

constexpr uint8_t k48k[10] = {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0};
constexpr uint8_t k8k[10] = {0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0};
// 48,000 Hz with the mantissa shifted right by one: the same value, not normalised.
constexpr uint8_t k48kDenormal[10] = {0x40, 0x0F, 0x5D, 0xC0, 0, 0, 0, 0, 0, 0};

Bytes comm(uint16_t channels = 1, uint16_t bits = 16, const uint8_t* rate = k48k,
           uint32_t size = 18) {
    Bytes b;
    put_id(b, "COMM");
    put32(b, size);
    put16(b, channels);
    put32(b, 100);  // sample frames: not read
    put16(b, bits);
    b.insert(b.end(), rate, rate + 10);
    b.resize(8 + size + (size & 1u), 0);
    return b;
}

// An "SSND" chunk with n sample bytes 1, 2, 3, ... and the pad byte when n is odd.
Bytes ssnd(uint32_t n, uint32_t offsetField = 0) {
    Bytes b;
    put_id(b, "SSND");
    put32(b, 8 + n);
    put32(b, offsetField);
    put32(b, 0);
    for (uint32_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(i + 1));
    if (n & 1u) b.push_back(0);
    return b;
}

Bytes chunk(const char* id, uint32_t size) {
    Bytes b;
    put_id(b, id);
    put32(b, size);
    b.resize(8 + size + (size & 1u), 0xEE);
    return b;
}

// "FORM", the form size covering everything that follows, the type and the chunks.
Bytes form(const std::vector<Bytes>& chunks, const char* type = "AIFC") {
    Bytes body;
    put_id(body, type);
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes b;
    put_id(b, "FORM");
    put32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

void set32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

const uint8_t* const kUntouched = reinterpret_cast<const uint8_t*>(0x1234);
constexpr uint32_t kUntouchedLength = 0xA5A5A5A5u;

struct Parsed {
    int32_t result;
    const uint8_t* data;
    uint32_t length;
};
Parsed parse(const Guarded& g) {
    Parsed p{0, kUntouched, kUntouchedLength};
    p.result = AiffcDecoder_parse(g.data(), g.length(), &p.data, &p.length);
    return p;
}

// Success: the sample pointer is at `at` in the file, with `length` bytes.
void expect_samples(const Bytes& file, size_t at, uint32_t length) {
    Guarded g(file);
    const Parsed p = parse(g);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.data, g.data() + at);
    EXPECT_EQ(p.length, length);
}

void expect_refused(const Bytes& file) {
    Guarded g(file);
    const Parsed p = parse(g);
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.data, kUntouched);
    EXPECT_EQ(p.length, kUntouchedLength);
}

TEST(AiffcDecoder, SamplesAreFoundAtOffsetSixteenOfTheSoundChunk) {
    const size_t commEnd = 12 + 26;
    struct Case {
        const char* what;
        Bytes file;
        size_t at;
        uint32_t length;
    } cases[] = {
        {"even sample count", form({comm(), ssnd(10)}), commEnd + 16, 10},
        {"odd count takes the pad byte", form({comm(), ssnd(9)}), commEnd + 16, 10},
        {"no samples", form({comm(), ssnd(0)}), commEnd + 16, 0},
        {"sound chunk first", form({ssnd(4), comm()}), 12 + 16, 4},
        {"AIFF form type", form({comm(2, 8), ssnd(6)}, "AIFF"), commEnd + 16, 6},
        {"offset field not applied", form({comm(), ssnd(6, 4)}), commEnd + 16, 6},
        {"other chunks skipped, odd ones by their pad", form({chunk("FVER", 4), chunk("ANNO", 3),
                                                              chunk("SXYZ", 0), chunk("CXYZ", 1),
                                                              comm(), ssnd(2)}),
         12 + 12 + 12 + 8 + 10 + 26 + 16, 2},
        {"longer common chunk (compression type)", form({comm(1, 16, k48k, 23), ssnd(2)}),
         12 + 32 + 16, 2},
        {"a later sound chunk replaces the first", form({comm(), ssnd(2), ssnd(4)}),
         commEnd + 18 + 16, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_samples(c.file, c.at, c.length);
    }
}

TEST(AiffcDecoder, ChunksAreWalkedToTheEndOfTheBuffer) {
    // The form size covers only the common chunk; the sound chunk after it is still read.
    Bytes beyond = form({comm(), ssnd(4)});
    set32(beyond, 4, 4 + 26);
    expect_samples(beyond, 12 + 26 + 16, 4);
    // One to three stray bytes at the end are ignored.
    for (size_t extra = 1; extra <= 3; ++extra) {
        SCOPED_TRACE(extra);
        Bytes tail = form({comm(), ssnd(4)});
        tail.resize(tail.size() + extra, 0x53);
        expect_samples(tail, 12 + 26 + 16, 4);
    }
    // Four stray bytes are a chunk header too short to read.
    Bytes four = form({comm(), ssnd(4)});
    put_id(four, "SSND");
    expect_refused(four);
}

TEST(AiffcDecoder, BadContainersAndChunksAreRefusedWithTheOutputsLeftAlone) {
    auto with = [](Bytes b, size_t at, uint32_t v) {
        set32(b, at, v);
        return b;
    };
    const Bytes good = form({comm(), ssnd(4)});
    const size_t commAt = 12, ssndAt = 12 + 26;
    Bytes noPad = form({comm(), ssnd(3)});
    noPad.pop_back();
    set32(noPad, 4, static_cast<uint32_t>(noPad.size() - 8));
    Bytes odd = form({comm(), chunk("ANNO", 3)});
    odd.pop_back();
    set32(odd, 4, static_cast<uint32_t>(odd.size() - 8));
    Bytes commCut(good.begin(), good.begin() + 12 + 25);
    set32(commCut, 4, static_cast<uint32_t>(commCut.size() - 8));
    // Sizes whose sum with header and pad byte wraps to 8 in 32 bits: read that way, the walk
    // would step over just the header onto chunks that look valid.
    const Bytes otherWraps = with(form({chunk("FVER", 0), comm(), ssnd(4)}), 12 + 4, 0xFFFFFFFFu);
    Bytes ssndWraps = form({comm(), ssnd(0), chunk("XXXX", 0)});
    ssndWraps.resize(ssndWraps.size() - 8);  // the offset and block fields read as "XXXX", 0
    std::memcpy(&ssndWraps[ssndAt + 8], "XXXX", 4);
    set32(ssndWraps, ssndAt + 4, 0xFFFFFFFFu);
    set32(ssndWraps, 4, static_cast<uint32_t>(ssndWraps.size() - 8));
    struct Case {
        const char* what;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"three bytes", {'F', 'O', 'R'}},
        {"not FORM", with(good, 0, 0x52494646)},
        {"FORM alone", {'F', 'O', 'R', 'M'}},
        {"FORM and short size", {'F', 'O', 'R', 'M', 0, 0, 0}},
        {"no form type", {'F', 'O', 'R', 'M', 0, 0, 0, 0}},
        {"short form type", {'F', 'O', 'R', 'M', 0, 0, 0, 2, 'A', 'I'}},
        {"other form type", form({comm(), ssnd(4)}, "WAVE")},
        {"form size beyond the buffer", with(good, 4, static_cast<uint32_t>(good.size() - 7))},
        {"form size that wraps", with(good, 4, 0xFFFFFFF8u)},
        {"header only", form({})},
        {"no sound chunk", form({comm()})},
        {"no common chunk", form({ssnd(4)})},
        {"8 kHz", form({comm(1, 16, k8k), ssnd(4)})},
        {"48 kHz not normalised", form({comm(1, 16, k48kDenormal), ssnd(4)})},
        {"three channels", form({comm(3), ssnd(4)})},
        {"no channels", form({comm(0), ssnd(4)})},
        {"24-bit", form({comm(1, 24), ssnd(4)})},
        {"common chunk of 17", with(good, commAt + 4, 17)},
        {"common chunk past the end", with(good, commAt + 4, 200)},
        {"common chunk size that wraps", with(good, commAt + 4, 0xFFFFFFFFu)},
        {"common chunk cut", commCut},
        {"sound chunk of 7", with(good, ssndAt + 4, 7)},
        {"sound chunk past the end", with(good, ssndAt + 4, 13)},
        {"sound chunk size that wraps", ssndWraps},
        {"sound chunk without its pad byte", noPad},
        {"other chunk without its pad byte", odd},
        {"other chunk size that wraps", otherWraps},
        {"a later bad common chunk", form({comm(), ssnd(4), comm(3)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_refused(c.file);
    }
}

// Every prefix of a file, with the form size made to fit it so that the chunk walk runs into
// the cut: nothing reads past the prefix, and a success only ever points inside it.
TEST(AiffcDecoder, EveryCutOfAFileStaysInsideTheBuffer) {
    const Bytes full = form({chunk("FVER", 4), comm(2, 16, k48k, 23), ssnd(7), chunk("ANNO", 5)});
    for (size_t n = 0; n <= full.size(); ++n) {
        SCOPED_TRACE(n);
        Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        if (n >= 8) set32(cut, 4, static_cast<uint32_t>(n - 8));
        Guarded g(cut);
        const Parsed p = parse(g);
        if (p.result != 0) {
            EXPECT_EQ(p.data, kUntouched);
            EXPECT_EQ(p.length, kUntouchedLength);
            continue;
        }
        EXPECT_GE(p.data, g.data() + 12);
        EXPECT_LE(p.data + p.length, g.data() + g.length());
    }
}

// ---- Files made by sox ---------------------------------------------------------------------

class SoxFiles : public ::testing::Test {
   protected:
    void SetUp() override {
        if (quarn::testing::command_output("command -v sox").empty()) FAIL() << "sox is missing";
        dir_ = quarn::testing::make_temp_dir("aiffc");
    }
    void TearDown() override { quarn::testing::remove_tree(dir_); }

    // Raw big-endian signed samples of the given width, a ramp that differs in every byte.
    Bytes raw(int bits, int channels, int frames) {
        Bytes b;
        for (int i = 0; i < frames * channels; ++i) {
            if (bits == 8) b.push_back(static_cast<uint8_t>(i * 7 + 3));
            else put16(b, static_cast<uint16_t>(i * 263 + 17));
        }
        return b;
    }

    // The raw samples through sox into the given container, or nothing when sox failed.
    // outBits other than 0 makes sox convert the samples to that width.
    Bytes make(const Bytes& samples, const char* type, int rate, int bits, int channels,
               int outBits = 0) {
        const std::string in = dir_ + "/in.raw";
        const std::string out = dir_ + "/out." + type;
        FILE* f = std::fopen(in.c_str(), "wb");
        if (f == nullptr) return {};
        std::fwrite(samples.data(), 1, samples.size(), f);
        std::fclose(f);
        std::remove(out.c_str());
        const std::string cmd = "sox -t raw -r " + std::to_string(rate) + " -e signed -b " +
                                std::to_string(bits) + " -c " + std::to_string(channels) +
                                " -B '" + in + "' -t " + type +
                                (outBits != 0 ? " -b " + std::to_string(outBits) : "") + " '" +
                                out + "' 2>&1";
        const std::string said = quarn::testing::command_output(cmd);
        const Bytes file = quarn::testing::read_bytes(out);
        if (file.empty()) ADD_FAILURE() << cmd << ": " << said;
        return file;
    }

    std::string dir_;
};

TEST_F(SoxFiles, EveryAcceptedRateGivesItsSamples) {
    struct Layout {
        int bits, channels;
    } layouts[] = {{16, 1}, {8, 2}};
    for (const char* type : {"aiff", "aifc"}) {
        for (int rate : {12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
            for (const Layout& l : layouts) {
                SCOPED_TRACE(std::string(type) + " " + std::to_string(rate) + " Hz " +
                             std::to_string(l.bits) + "-bit x" + std::to_string(l.channels));
                const Bytes samples = raw(l.bits, l.channels, 50);
                const Bytes file = make(samples, type, rate, l.bits, l.channels);
                ASSERT_FALSE(file.empty());
                Guarded g(file);
                const Parsed p = parse(g);
                ASSERT_EQ(p.result, 0);
                ASSERT_EQ(p.length, samples.size());
                EXPECT_EQ(Bytes(p.data, p.data + p.length), samples);
            }
        }
    }
}

TEST_F(SoxFiles, UnacceptedAndDamagedFilesAreRefused) {
    for (const char* type : {"aiff", "aifc"}) {
        SCOPED_TRACE(type);
        const Bytes at8k = make(raw(16, 1, 60), type, 8000, 16, 1);
        const Bytes threeChannels = make(raw(16, 3, 60), type, 48000, 16, 3);
        const Bytes wide = make(raw(16, 1, 60), type, 48000, 16, 1, 24);
        const Bytes good = make(raw(16, 2, 60), type, 48000, 16, 2);
        ASSERT_FALSE(at8k.empty() || threeChannels.empty() || wide.empty() || good.empty());
        expect_samples(good, good.size() - 240, 240);

        // Cut short: first as sox left the form size, then with the form size cut to match,
        // so the walk meets the cut sound chunk.
        const Bytes truncated(good.begin(), good.end() - 5);
        Bytes refitted = truncated;
        set32(refitted, 4, static_cast<uint32_t>(refitted.size() - 8));
        // A form size one beyond the buffer.
        Bytes oversized = good;
        set32(oversized, 4, static_cast<uint32_t>(good.size() - 7));
        struct Case {
            const char* what;
            const Bytes& file;
        } cases[] = {{"8 kHz", at8k},          {"three channels", threeChannels},
                     {"24-bit", wide},          {"truncated", truncated},
                     {"truncated, form refitted", refitted}, {"oversized form", oversized}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            expect_refused(c.file);
        }
    }
}

TEST(AiffcDecoderRegistration, TheLiveModelsGiveTheDemuxTheReader) {
    DRTPF_Model_ResetPeers();
    DRTPF_Model_Live_Register();
    EXPECT_EQ(drtpf_model_peers().aiffc_decoder_parse, &AiffcDecoder_parse);
    DRTPF_Model_ResetPeers();
}

}  // namespace
