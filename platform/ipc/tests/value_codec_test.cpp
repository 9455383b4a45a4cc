#include <gtest/gtest.h>

#include "platform/ipc/value_codec.h"
#include "platform/framing/data_serializer.h"

using quarn::Array;
using quarn::Data;
using quarn::Date;
using quarn::Dictionary;
using quarn::Value;

namespace {

Value Sample() {
  return Value(Array{Value(), Value("text"), Value(int64_t{-5}), Value(2.5), Value(true),
                     Value(Date{1.7e9}), Value(Data{0, 1, 2, 255}),
                     Value(Dictionary{{"k", Value(Array{Value(1), Value("")})}, {"", Value(false)}})});
}

}  // namespace

TEST(ValueCodec, RoundTripsEveryKind) {
  TunerIFProxy::DataSerializer p;
  quarn::ipc::encode_value(Sample(), p);
  Value out;
  ASSERT_TRUE(quarn::ipc::decode_value(p, &out));
  EXPECT_EQ(out, Sample());
  EXPECT_EQ(p.Remaining(), 0u);
}

// Every cut of a valid encoding is refused, and so are lengths and counts the bytes do not hold.
TEST(ValueCodec, RefusesTruncatedAndInflatedInput) {
  TunerIFProxy::DataSerializer whole;
  quarn::ipc::encode_value(Sample(), whole);
  auto bytes = whole.Bytes();
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    TunerIFProxy::DataSerializer p;
    p.Write(bytes.data(), cut);
    Value out;
    EXPECT_FALSE(quarn::ipc::decode_value(p, &out)) << cut;
  }
  const std::vector<std::vector<uint8_t>> bad = {
      {7, 0xFF, 0xFF, 0xFF, 0x7F},        // array of 2^31 items in 5 bytes
      {8, 0x10, 0, 0, 0, 0},              // dictionary count beyond the bytes
      {1, 0xFF, 0xFF, 0xFF, 0xFF, 'a'},   // text length beyond the bytes
      {4, 2},                             // a boolean that is neither 0 nor 1
      {42},                               // unknown kind
  };
  for (const auto& b : bad) {
    TunerIFProxy::DataSerializer p;
    p.Write(b.data(), b.size());
    Value out;
    EXPECT_FALSE(quarn::ipc::decode_value(p, &out));
  }
  // Nesting deeper than the decoder allows.
  std::vector<uint8_t> deep;
  for (int i = 0; i < 1000; ++i) deep.insert(deep.end(), {7, 1, 0, 0, 0});
  deep.push_back(0);
  TunerIFProxy::DataSerializer p;
  p.Write(deep.data(), deep.size());
  Value out;
  EXPECT_FALSE(quarn::ipc::decode_value(p, &out));
}
