// The broadcaster mail ring (five slots, the sixth mail dropped, wrapping) and the receiver
// message records' text setters, with their length limits and encodings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "platform/broadcast/special_char.h"
#include "tools/tsgen/aribtext.h"
#include "tv-app/receiver-control/control/broadcast_mail.h"
#include "tv-app/receiver-control/control/receiver_messages.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What the observer's writer does on a mail announcement: with the ring lock held, fill the
// write slot and commit it; no write slot (a full ring) drops the mail.
bool inject(BroadcastMailServer& ring, uint16_t messageLength, int32_t broadcastType) {
  ring.lock();
  BroadcastMail* slot = ring.writeSlot();
  if (slot == nullptr) {
    ring.unlock();
    return false;
  }
  slot->mail.message_length = messageLength;
  slot->broadcastType = broadcastType;
  cmc_time_get(&slot->receiveTime);
  return ring.add(slot) == 0;
}

// Takes the oldest mail and releases it; its length, or -1 when the ring is empty.
int take(BroadcastMailServer& ring) {
  ring.lock();
  BroadcastMail* mail = ring.readSlot();
  if (mail == nullptr) {
    ring.unlock();
    return -1;
  }
  const int length = mail->mail.message_length;
  EXPECT_EQ(ring.remove(mail), 0u);
  return length;
}

// The ring lock is free: another thread can take it.
bool lockIsFree(BroadcastMailServer& ring) {
  auto other = std::async(std::launch::async, [&ring] {
    ring.lock();
    ring.unlock();
  });
  return other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

TEST(BroadcastMailRing, FiveMailsTheSixthDroppedAndWrapping) {
  BroadcastMailServer ring;
  EXPECT_EQ(ring.count(), 0u);
  EXPECT_EQ(ring.readSlot(), nullptr);
  EXPECT_EQ(ring.writeSlot(), ring.slot(0));
  for (uint16_t i = 1; i <= 5; ++i) ASSERT_TRUE(inject(ring, i, 2));
  EXPECT_EQ(ring.count(), 5u);
  EXPECT_EQ(ring.readSlot(), ring.slot(0));
  EXPECT_EQ(ring.writeSlot(), nullptr);
  EXPECT_FALSE(inject(ring, 6, 2));  // dropped
  EXPECT_EQ(ring.count(), 5u);
  EXPECT_TRUE(lockIsFree(ring));

  // One released from the full ring: its slot is the write slot, and the next mail goes there.
  EXPECT_EQ(take(ring), 1);
  EXPECT_EQ(ring.writeSlot(), ring.slot(0));
  EXPECT_EQ(ring.readSlot(), ring.slot(1));
  ASSERT_TRUE(inject(ring, 7, 3));
  EXPECT_EQ(ring.slot(0)->broadcastType, 3);
  EXPECT_EQ(ring.writeSlot(), nullptr);
  // Oldest first, wrapping past the last slot.
  for (int expected : {2, 3, 4, 5, 7}) EXPECT_EQ(take(ring), expected);
  EXPECT_EQ(take(ring), -1);
  EXPECT_EQ(ring.count(), 0u);
  EXPECT_EQ(ring.readSlot(), nullptr);
  EXPECT_EQ(ring.writeSlot(), ring.slot(1));
  // Around again: three in, the write slot wraps from the last slot to the first.
  for (uint16_t i = 10; i < 15; ++i) ASSERT_TRUE(inject(ring, i, 2));
  EXPECT_EQ(ring.readSlot(), ring.slot(1));
  EXPECT_EQ(take(ring), 10);
  EXPECT_TRUE(lockIsFree(ring));
}

TEST(BroadcastMailRing, AWrongSlotChangesNothingAndReleasesTheLock) {
  BroadcastMailServer ring;
  ASSERT_TRUE(inject(ring, 1, 2));
  ring.lock();
  EXPECT_EQ(ring.add(ring.slot(3)), 0x80000001u);
  EXPECT_TRUE(lockIsFree(ring));
  ring.lock();
  EXPECT_EQ(ring.add(nullptr), 0x80000001u);
  ring.lock();
  EXPECT_EQ(ring.remove(ring.slot(1)), 0x80000001u);  // not the read slot
  EXPECT_TRUE(lockIsFree(ring));
  EXPECT_EQ(ring.count(), 1u);
  EXPECT_EQ(ring.readSlot(), ring.slot(0));
  EXPECT_EQ(ring.writeSlot(), ring.slot(1));
  // The lock is recursive: the observer's thread may take it again while holding it.
  ring.lock();
  ring.lock();
  ring.unlock();
  ring.unlock();
  EXPECT_TRUE(lockIsFree(ring));
}

// A character that the plain converter gives as a surrogate pair, as 8-unit bytes (G0 kanji).
Bytes astralKanji() {
  for (uint8_t row = 85; row <= 94; ++row)
    for (uint8_t cell = 1; cell <= 94; ++cell) {
      uint8_t out[4] = {}, n = 0;
      if (Arib_Utf16EightUnitCodeConverter_convertSpecial(row, cell, out, &n) == 0 && n == 4)
        return {uint8_t(row + 0x20), uint8_t(cell + 0x20)};
    }
  return {};
}

Bytes hiragana(size_t n) { return Bytes(n, 0xA2); }  // GR holds hiragana: 0xA2 is U+3042

TEST(ReceiverMessages, CaAlternativeLimitsAndTheEightBitLength) {
  CReceiverCaAlternative r;
  r.textEncoding = kTextBroadcast;
  Bytes text(161, 'x');
  r.messageLength = 9;
  r.setMessage(text.data(), 161, 0);
  EXPECT_EQ(r.messageLength, 9);  // above the largest input: unchanged
  EXPECT_EQ(r.message[0], 0);
  r.setMessage(text.data(), 0, 0);
  EXPECT_EQ(r.messageLength, 0);
  EXPECT_EQ(r.message[0], 0);
  r.setMessage(text.data(), 160, 0);
  EXPECT_EQ(r.messageLength, 160);
  EXPECT_EQ(r.message[159], 'x');

  struct Case {
    const char* what;
    int32_t encoding;
    Bytes text;
    uint8_t length;  // stored
  };
  Bytes withPair = hiragana(126);
  const Bytes astral = astralKanji();
  ASSERT_EQ(astral.size(), 2u);
  withPair.insert(withPair.end(), astral.begin(), astral.end());
  const Case cases[] = {
      {"UTF-16LE that fits", kTextUtf16Le, hiragana(100), 202},
      {"UTF-16LE cut at a unit", kTextUtf16Le, hiragana(160), 254},
      {"UTF-16LE never splits a pair", kTextUtf16Le, withPair, 252},
      {"Shift_JIS that fits", kTextShiftJis, hiragana(100), 201},
      {"Shift_JIS never splits a lead byte", kTextShiftJis, hiragana(128), 254},
      {"UTF-8 is not written from 8-unit text", kTextUtf8, hiragana(10), 0},
      {"unknown encoding", 7, hiragana(10), 0},
  };
  for (const Case& c : cases) {
    CReceiverCaAlternative m;
    m.textEncoding = c.encoding;
    Bytes t = c.text;
    m.setMessage(t.data(), uint8_t(t.size()), 0);
    EXPECT_EQ(m.messageLength, c.length) << c.what;
    for (uint32_t i = c.length; i < sizeof m.message; ++i) ASSERT_EQ(m.message[i], 0) << c.what << " byte " << i;
    if (c.encoding == kTextUtf16Le && c.length) {
      EXPECT_EQ(m.message[0], 0x42);
      EXPECT_EQ(m.message[1], 0x30);
    }
    if (c.encoding == kTextShiftJis && c.length) {
      EXPECT_EQ(m.message[0], 0x82);
      EXPECT_EQ(m.message[1], 0xA0);
    }
  }
}

TEST(ReceiverMessages, AutoMessageAndUtf8) {
  CReceiverAutoMessage r;
  r.textEncoding = kTextShiftJis;
  Bytes breaks(400, 0x0D);  // each line break is CR LF: 801 bytes, above the 609 the record holds
  r.setMessage(breaks.data(), 400, 0);
  EXPECT_EQ(r.messageLength, 0);
  Bytes text = hiragana(304);  // 608 bytes and the terminator: exactly the capacity
  r.setMessage(text.data(), uint16_t(text.size()), 0);
  EXPECT_EQ(r.messageLength, 609);
  r.textEncoding = kTextUtf16Le;
  r.setMessage(text.data(), uint16_t(text.size()), 0);
  EXPECT_EQ(r.messageLength, 610);
  Bytes over(401, 'x');
  r.setMessage(over.data(), 401, 0);
  EXPECT_EQ(r.messageLength, 610);

  std::string utf8(914, 'u');
  r.setMessageUtf8(utf8.data(), 914);
  EXPECT_EQ(r.messageLength, 610);
  EXPECT_NE(r.message[0], 'u');
  r.setMessageUtf8(utf8.data(), 913);
  EXPECT_EQ(r.messageLength, 913);
  EXPECT_EQ(r.message[912], 'u');
  r.setMessageUtf8(nullptr, 0);
  EXPECT_EQ(r.messageLength, 0);
}

TEST(ReceiverMessages, BroadcastMailEncodings) {
  const Bytes source = quarn::tsgen::arib("\xE3\x81\x8A\xE7\x9F\xA5\xE3\x82\x89\xE3\x81\x9B");  // お知らせ
  for (int32_t encoding : {kTextBroadcast, kTextUtf8}) {
    CReceiverBroadcastMail r;
    r.textEncoding = encoding;
    Bytes t = source;
    r.setMessage(t.data(), uint16_t(t.size()), 0);
    EXPECT_EQ(Bytes(r.message, r.message + r.messageLength), source) << encoding;
  }
  CReceiverBroadcastMail r;
  r.textEncoding = 7;
  Bytes t = source;
  r.setMessage(t.data(), uint16_t(t.size()), 0);
  EXPECT_EQ(r.messageLength, 0);
  EXPECT_EQ(r.message[0], 0);
  r.textEncoding = kTextUtf16Le;
  Bytes big(800, 0xA2);
  r.setMessage(big.data(), 800, 0);
  EXPECT_EQ(r.messageLength, 1602);
  Bytes tooBig(801, 0xA2);
  r.setMessage(tooBig.data(), 801, 0);
  EXPECT_EQ(r.messageLength, 1602);
  r.textEncoding = kTextShiftJis;
  r.setMessage(big.data(), 800, 0);
  EXPECT_EQ(r.messageLength, 0);  // 1601 bytes do not fit in 801
}

TEST(ReceiverMessages, TheDownloaderIsNeverActive) {
  Downloader d;
  EXPECT_FALSE(d.isActive());
}

}  // namespace
