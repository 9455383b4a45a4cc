// The body receivers fed through their buffer as the client's reads fill it, and the DLNA time
// texts and address checks as tables.
#include "disc-writer/app/download/http_detail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrel::http::detail {
namespace {

struct Delivery {
  uint64_t length;
  int32_t event;
};

struct Recorder {
  std::vector<Delivery> deliveries;
  std::string data;
  bool accept = true;
  ClientCallback callback() {
    return [this](const uint8_t* bytes, uint64_t length, int32_t event, uint32_t) {
      deliveries.push_back({event == CLIENT_EVENT_RECEIVING ? length : 0, event});
      if (event == CLIENT_EVENT_RECEIVING) data.append(reinterpret_cast<const char*>(bytes), length);
      return accept;
    };
  }
};

void append(BodyBuffer& buffer, const std::string& text) {
  buffer.append(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(RawReceiver, PiecesOfOneMebibyteThenTheRest) {
  struct Case {
    uint64_t total;
    std::vector<uint64_t> reads;
    std::vector<uint64_t> pieces;
  };
  const std::vector<Case> cases = {
      {3 * kPieceSize + 10, {3 * kPieceSize + 10}, {kPieceSize, kPieceSize, kPieceSize, 10}},
      {kPieceSize + 1000, {500, kPieceSize + 500}, {kPieceSize, 1000}},
      {100, {40, 60}, {100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    Recorder recorder;
    BodyBuffer buffer;
    RawReceivedDataPasser receiver(recorder.callback(), buffer);
    receiver.set_total(c.total);
    for (uint64_t read : c.reads) {
      append(buffer, std::string(read, 'x'));
      receiver.ReceiveDataCallback();
    }
    std::vector<uint64_t> pieces;
    for (const Delivery& d : recorder.deliveries) pieces.push_back(d.length);
    EXPECT_EQ(pieces, c.pieces);
    EXPECT_TRUE(receiver.complete());
    EXPECT_EQ(receiver.delivered(), c.total);
    EXPECT_EQ(buffer.size(), 0u);
  }
}

TEST(RawReceiver, RefusedDeliveryDropsTheBufferAndGoesOn) {
  Recorder recorder;
  BodyBuffer buffer;
  RawReceivedDataPasser receiver(recorder.callback(), buffer);
  receiver.set_total(2 * kPieceSize);
  recorder.accept = false;
  append(buffer, std::string(kPieceSize + 5, 'a'));
  receiver.ReceiveDataCallback();
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(receiver.delivered(), 0u);
  recorder.accept = true;
  append(buffer, std::string(kPieceSize, 'b'));
  receiver.ReceiveDataCallback();
  EXPECT_EQ(receiver.delivered(), kPieceSize);
}

TEST(ChunkedReceiver, OneChunkThenTheLastChunk) {
  Recorder recorder;
  BodyBuffer buffer;
  ChunkedReceivedDataPasser receiver(recorder.callback(), buffer);
  // Split anywhere, also inside the size lines and the CR LF after the data.
  const std::string body = "5\r\nhello\r\n3;name=v\r\nabc\r\n0\r\n\r\n";
  for (char c : body) {
    append(buffer, std::string(1, c));
    receiver.ReceiveDataCallback();
  }
  EXPECT_EQ(recorder.data, "helloabc");
  ASSERT_FALSE(recorder.deliveries.empty());
  EXPECT_EQ(recorder.deliveries.back().event, CLIENT_EVENT_RECEIVE_COMPLETE);
  EXPECT_TRUE(receiver.IsReceiveEnd());
}

TEST(ChunkedReceiver, CoalescedChunksInOneRead) {
  Recorder recorder;
  BodyBuffer buffer;
  ChunkedReceivedDataPasser receiver(recorder.callback(), buffer);
  append(buffer, "2\r\nab\r\n2\r\ncd\r\n0\r\n\r\n");
  receiver.ReceiveDataCallback();
  EXPECT_EQ(recorder.data, "abcd");
  EXPECT_EQ(recorder.deliveries.back().event, CLIENT_EVENT_RECEIVE_COMPLETE);
}

TEST(ChunkedReceiver, SizeLines) {
  struct Case {
    std::string line;
    uint64_t size;  // all ones: not complete
  };
  const std::vector<Case> cases = {
      {"1a;ext=abcdefgh\r\n", 26},  // 15 characters before CR LF
      {"1a;ext=abcdefghi\r\n", ~0ull},  // 16: never recognised
      {"\r\n", 0},
      {"ff", ~0ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Recorder recorder;
    BodyBuffer buffer;
    ChunkedReceivedDataPasser receiver(recorder.callback(), buffer);
    append(buffer, c.line);
    size_t length = 0;
    EXPECT_EQ(receiver.ReadChunkSize(0, length), c.size);
    if (c.size != ~0ull) {
      EXPECT_EQ(length, c.line.size());
    }
  }
}

TEST(ChunkedReceiver, RefusedSizesEndTheBodyWithInvalidData) {
  // 2^48, and a size line that never ends within the bytes inspected (the body buffer would
  // otherwise grow with whatever the server sends).
  for (const std::string body : {"1000000000000\r\n", "0123456789abcdef0123"}) {
    SCOPED_TRACE(body);
    Recorder recorder;
    BodyBuffer buffer;
    ChunkedReceivedDataPasser receiver(recorder.callback(), buffer);
    append(buffer, body);
    receiver.ReceiveDataCallback();
    ASSERT_EQ(recorder.deliveries.size(), 1u);
    EXPECT_EQ(recorder.deliveries[0].event, CLIENT_EVENT_INVALID_DATA);
    EXPECT_TRUE(receiver.IsReceiveEnd());
  }
  // Below 17 bytes without CR LF the receiver still waits.
  Recorder recorder;
  BodyBuffer buffer;
  ChunkedReceivedDataPasser receiver(recorder.callback(), buffer);
  append(buffer, "0123456789abcdef");
  receiver.ReceiveDataCallback();
  EXPECT_TRUE(recorder.deliveries.empty());
  EXPECT_FALSE(receiver.IsReceiveEnd());
}

TEST(ChunkedReceiver, RefusedDeliveryStopsForGood) {
  Recorder recorder;
  recorder.accept = false;
  BodyBuffer buffer;
  ChunkedReceivedDataPasser receiver(recorder.callback(), buffer);
  append(buffer, "2\r\nab\r\n2\r\ncd\r\n0\r\n\r\n");
  receiver.ReceiveDataCallback();
  receiver.ReceiveDataCallback();
  EXPECT_EQ(recorder.deliveries.size(), 1u);
  EXPECT_TRUE(receiver.IsReceiveEnd());
}

TEST(NptText, Table) {
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {1500, "1.5"}, {50, "0.05"}, {100, "0.1"}, {12345, "12.345"}, {61010, "61.01"}, {5000, "5"}, {0, "0"}};
  for (const auto& [ms, text] : cases) EXPECT_EQ(MakeNptTimeString(ms), text) << ms;
}

TEST(FractionDigits, Table) {
  const std::vector<std::pair<std::string, int64_t>> cases = {{"5", 500}, {"05", 50}, {"123", 123}, {"", 0}};
  for (const auto& [text, expected] : cases) {
    int64_t out = -1;
    EXPECT_EQ(fractionalStrToInt(text, 3, out), expected) << text;
    EXPECT_EQ(out, expected);
  }
}

TEST(TimeSeekRange, Table) {
  using V = std::optional<int64_t>;
  struct Case {
    std::string text;
    bool match;
    V start, end, duration, first, last, length;
  };
  const V none;
  const std::vector<Case> cases = {
      {"npt=1:02:03.5-", true, 3723500, none, none, none, none, none},
      {"npt=10-20/100", true, 10000, 20000, 100000, none, none, none},
      {"npt=0-/*", true, 0, none, none, none, none, none},
      {"npt=1:60:00-", false, none, none, none, none, none, none},
      {"npt=10-20 bytes=0-99/100", true, 10000, 20000, none, 0, 99, 100},
      {"npt=10-20/* bytes=0-99/*", true, 10000, 20000, none, 0, 99, none},
      {"npt=1.25-2.5", true, 1250, 2500, none, none, none, none},
      {"npt=1.2345-", false, none, none, none, none, none, none},
      {" npt=1-", false, none, none, none, none, none, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TimeSeekRangeValues v;
    v.start = -7;
    EXPECT_EQ(timeSeekRangeParser(c.text, v), c.match);
    if (!c.match) {
      EXPECT_EQ(v.start, V(-7));  // unchanged
      continue;
    }
    EXPECT_EQ(v.start, c.start);
    EXPECT_EQ(v.end, c.end);
    EXPECT_EQ(v.duration, c.duration);
    EXPECT_EQ(v.firstByte, c.first);
    EXPECT_EQ(v.lastByte, c.last);
    EXPECT_EQ(v.instanceLength, c.length);
  }
  TimeSeekRangeValues v;
  EXPECT_THROW(timeSeekRangeParser("npt=99999999999999999999-", v), std::out_of_range);
}

TEST(Addresses, ValidAndHomeNetwork) {
  struct Case {
    std::string text;
    bool valid, home;
  };
  const std::vector<Case> cases = {
      {"192.168.0.1", true, true},  {"256.168.0.1", false, false}, {"192.168.0", false, false},
      {"a.b.c.d", false, false},    {"10.0.0.1", true, true},      {"172.31.255.1", true, true},
      {"172.32.0.1", true, false},  {"172.15.0.1", true, false},   {"127.0.0.1", true, true},
      {"169.254.3.4", true, true},  {"8.8.8.8", true, false},      {"999.0.0.1", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidIpAddr(c.text), c.valid) << c.text;
    EXPECT_EQ(IsHomeNetworkAddr(c.text), c.home) << c.text;
  }
}

}  // namespace
}  // namespace tavrel::http::detail
