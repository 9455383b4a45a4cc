// The caption output with its thread: packets collected from pieces and rendered once, the
// queue's hand-over when the thread is busy, the language choice, awake times, and the caption
// sounds through the null audio sink.
#include <optional>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "tools/testing/testing.h"
#include "tv-app/ui/player/caption_output.h"
#include "tv-app/ui/player/tests/caption_fixtures.h"

namespace {

using namespace captiontest;

// The receiver's PCR: fixed, and able to hold the output thread while armed.
struct Pcr {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t value = 900000;  // 10 s in 90 kHz units
  bool hold = false;
  bool held = false;
  bool read(uint64_t* out) {
    std::unique_lock<std::mutex> lock(mutex);
    if (hold) {
      held = true;
      changed.notify_all();
      changed.wait(lock, [this] { return !hold; });
    }
    *out = value;
    return true;
  }
  void arm() {
    std::lock_guard<std::mutex> lock(mutex);
    hold = true;
    held = false;
  }
  void wait_held() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return held; });
  }
  void add(int64_t ticks) {
    std::lock_guard<std::mutex> lock(mutex);
    value += ticks;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    hold = false;
    changed.notify_all();
  }
};

constexpr int64_t kClockUs = 10000000;  // the view clock of Pcr's value

class CaptionOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    output_ = std::make_unique<CBaseRunnableQvxySubtitleOutput>([this](uint64_t* p) { return pcr_.read(p); },
                                                                 &scheduler_, &center_);
    ASSERT_TRUE(output_->run(CLThread::kPriorityDefault));
  }
  void TearDown() override {
    pcr_.release();
    output_->Finalize();
    output_.reset();
  }
  // A whole caption PES whose statement shows `seconds` after the view clock.
  static Bytes pes_at(double seconds, const Bytes& group) {
    const uint64_t pts = static_cast<uint64_t>((kClockUs + seconds * 1e6) * 9 / 100);
    return quarn::tsgen::caption_pes(pts, group);
  }
  static Bytes text_group(const std::string& utf8, int language = 1) {
    Bytes body = {0x0C};
    const Bytes t = text(utf8);
    body.insert(body.end(), t.begin(), t.end());
    return quarn::tsgen::caption_data_group(static_cast<uint8_t>(language), 0,
                                            quarn::tsgen::caption_statement_data(quarn::tsgen::caption_data_unit(0x20, body)));
  }
  static Bytes management_group(int languages) {
    return quarn::tsgen::caption_data_group(0x00, 0, quarn::tsgen::caption_management_data({}, languages));
  }
  int send(Bytes pes, uint32_t flags = 5) {
    return output_->ReceivePesPacket(pes.data(), static_cast<unsigned>(pes.size()), ICaptionReceiver::PesInfo{flags});
  }
  // Waits (bounded) until the thread has asked for a timer of this delay `n` times.
  bool rendered(double seconds, size_t n = 1) {
    const int64_t delay = static_cast<int64_t>(seconds * 1e6);
    return quarn::testing::wait_for([&] { return scheduler_.delays_of(delay) >= n; }, 10);
  }
  void choose_first_language() {
    output_->Notify(ICaptionReceiver::kLanguage, 1);
    ASSERT_EQ(send(pes_at(0.5, management_group(1))), 0);
    ASSERT_TRUE(rendered(0.5));  // the thread has taken the management data
  }

  Pcr pcr_;
  FakeScheduler scheduler_;
  quarn::NotificationCenter center_;
  std::unique_ptr<CBaseRunnableQvxySubtitleOutput> output_;
};

TEST_F(CaptionOutputTest, PiecesMakeOnePacketRenderedOnce) {
  choose_first_language();
  const Bytes pes = pes_at(7, text_group("分割"));
  const size_t third = pes.size() / 3;
  Bytes a(pes.begin(), pes.begin() + third), b(pes.begin() + third, pes.begin() + 2 * third),
      c(pes.begin() + 2 * third, pes.end());
  EXPECT_EQ(send(a, 1), 0);
  EXPECT_EQ(send(b, 0), 0);
  EXPECT_EQ(send(c, 4), 0);
  ASSERT_TRUE(rendered(7));
  // A new first piece drops an unfinished packet; a piece that overflows the announced length
  // drops its packet as a whole.
  const Bytes other = pes_at(8, text_group("破棄"));
  EXPECT_EQ(send(Bytes(other.begin(), other.begin() + 10), 1), 0);
  EXPECT_EQ(send(pes_at(9, text_group("次")), 5), 0);
  ASSERT_TRUE(rendered(9));
  Bytes longer = pes_at(11, text_group("長"));
  longer.push_back(0);
  EXPECT_EQ(send(longer, 5), -1);
  EXPECT_EQ(send(Bytes{0x00, 0x00, 0x02, 0xBD, 0, 4, 0, 0, 0, 0}, 5), -1);  // no PES start code
  EXPECT_EQ(send(pes_at(12, text_group("後")), 5), 0);
  ASSERT_TRUE(rendered(12));
  EXPECT_EQ(scheduler_.delays_of(7000000), 1u);
  EXPECT_EQ(scheduler_.delays_of(8000000), 0u);
  EXPECT_EQ(scheduler_.delays_of(11000000), 0u);
}

TEST_F(CaptionOutputTest, TheTwentyFirstPacketWaitsForTheThread) {
  // The hold is armed while the thread is idle and the queue empty, so the thread stops inside
  // the one packet it has taken. (Armed after a packet's first timer, a slow thread could still
  // be drawing that packet again with the next one queued behind it.)
  output_->Notify(ICaptionReceiver::kLanguage, 1);
  pcr_.arm();
  ASSERT_EQ(send(pes_at(0.5, management_group(1))), 0);
  pcr_.wait_held();  // the thread is inside the management packet's drawing; the queue is empty
  for (int i = 0; i < CBaseRunnableQvxySubtitleOutput::kQueueCapacity; ++i)
    ASSERT_EQ(send(pes_at(2, text_group("二"))), 0);
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    send(pes_at(3, text_group("三")));
    sent = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(sent.load());  // the queue is full: the sender waits
  pcr_.release();
  sender.join();
  EXPECT_TRUE(sent.load());
  ASSERT_TRUE(rendered(3));
}

TEST_F(CaptionOutputTest, SecondLanguageNeedsTwoLanguages) {
  output_->Notify(ICaptionReceiver::kLanguage, 2);
  ASSERT_EQ(send(pes_at(0, management_group(1))), 0);
  ASSERT_EQ(send(pes_at(1, text_group("一", 1))), 0);
  ASSERT_TRUE(rendered(1));
  int language = -2;
  output_->GetOutputLanguage(&language);
  EXPECT_EQ(language, 0);
  ASSERT_EQ(send(pes_at(0, quarn::tsgen::caption_data_group(0x20, 0, quarn::tsgen::caption_management_data({}, 2)))), 0);
  ASSERT_EQ(send(pes_at(2, quarn::tsgen::caption_data_group(0x21, 0, quarn::tsgen::caption_statement_data(
                                                                          quarn::tsgen::caption_data_unit(0x20, text("一")))))),
            0);
  ASSERT_EQ(send(pes_at(3, quarn::tsgen::caption_data_group(0x22, 0, quarn::tsgen::caption_statement_data(
                                                                          quarn::tsgen::caption_data_unit(0x20, text("二")))))),
            0);
  ASSERT_TRUE(rendered(3));
  EXPECT_EQ(scheduler_.delays_of(2000000), 0u);  // language 1 is not shown any more
  quarn::Value languages;
  ASSERT_EQ(output_->GetLanguageInfo(&languages), 0);
  ASSERT_EQ(languages.array()->size(), 2u);
  const quarn::Dictionary& second = *(*languages.array())[1].dictionary();
  EXPECT_EQ(second.at("Index").to_integer(), 1);
  EXPECT_EQ(second.at("LanguageTag").to_integer(), 1);
  EXPECT_EQ(second.at("LanguageCode").to_integer(), 'e' << 16 | 'n' << 8 | 'g');
  EXPECT_EQ(second.at("Format").to_integer(), 7);
  EXPECT_EQ(output_->GetLanguageInfo(nullptr), -1);
  output_->GetOutputLanguage(&language);
  EXPECT_EQ(language, 1);
  output_->Notify(ICaptionReceiver::kLanguage, 0);  // off
  output_->GetOutputLanguage(&language);
  EXPECT_EQ(language, -1);
  EXPECT_EQ(output_->Notify(static_cast<ICaptionReceiver::ActionType>(9), 0), -1);
}

TEST_F(CaptionOutputTest, ViewClockAndAwakeTimes) {
  long long clock = 0;
  EXPECT_EQ(output_->GetViewClock(&clock), 0);
  EXPECT_EQ(clock, kClockUs);
  EXPECT_EQ(output_->GetViewClock(nullptr), -1);
  EXPECT_FALSE(output_->view()->currentDate().has_value());
  // The output thread clears the time of day when it starts, which may come after the update:
  // the update is made again until a reading two seconds later holds it.
  std::optional<double> date;
  ASSERT_TRUE(quarn::testing::wait_for([&] {
    output_->UpdateTOT(1.8e9);
    pcr_.add(90000 * 2);  // two seconds later
    date = output_->view()->currentDate();
    pcr_.add(-90000 * 2);
    return date.has_value();
  }, 10));
  EXPECT_DOUBLE_EQ(*date, 1.8e9 + 2);
  // A TIME wait of 1.5 s shows the rest 1.5 s after the statement's time.
  choose_first_language();
  Bytes body = text("前");
  const Bytes wait = {0x9D, 0x20, 0x4F};
  body.insert(body.end(), wait.begin(), wait.end());
  const Bytes after = text("後");
  body.insert(body.end(), after.begin(), after.end());
  ASSERT_EQ(send(pes_at(2, quarn::tsgen::caption_data_group(0x01, 0, quarn::tsgen::caption_statement_data(
                                                                          quarn::tsgen::caption_data_unit(0x20, body))))),
            0);
  ASSERT_TRUE(rendered(2));
  ASSERT_TRUE(rendered(3.5));
}

TEST_F(CaptionOutputTest, OnlyARealSegmentChangeClearsTheDecoder) {
  choose_first_language();
  const size_t before = scheduler_.delays_of(0);
  center_.post(kDidChangeSegmentNotification, nullptr, quarn::Dictionary{{"NewViewSegmentIsChange", int64_t{0}}});
  scheduler_.drain();
  EXPECT_EQ(scheduler_.delays_of(0), before);
  center_.post(kDidChangeSegmentNotification, nullptr, quarn::Dictionary{{"NewViewSegmentIsChange", int64_t{1}}});
  scheduler_.drain();  // the decoder is cleared: an empty plane shown at once
  EXPECT_GT(scheduler_.delays_of(0), before);
  quarn::Value languages;
  ASSERT_EQ(output_->GetLanguageInfo(&languages), 0);
  ASSERT_TRUE(languages.is_array());
  EXPECT_TRUE(languages.array()->empty());
}

TEST(CaptionSoundTest, OneSoundLoopsUntilStopped) {
  setenv("QUARN_AUDIO_SINK", "null", 1);
  CaptionSound::setSoundDirectoryForTesting(quarn::testing::bin_dir() + "/../share/quarn/sounds");
  CaptionSound sound;
  sound.playSound(99);  // no such sound: nothing plays, the next request tries again
  EXPECT_FALSE(sound.playing());
  playCaptionSound(&sound, 1);
  EXPECT_EQ(sound.playingIndex(), 1);
  playCaptionSound(&sound, 3);  // ignored while one plays
  EXPECT_EQ(sound.playingIndex(), 1);
  stopCaptionSound(&sound);
  EXPECT_FALSE(sound.playing());
  CaptionSound::setSoundDirectoryForTesting("");
}

TEST_F(CaptionOutputTest, SoundRequestsOnlyWhileShown) {
  CaptionSound::setSoundDirectoryForTesting(quarn::testing::bin_dir() + "/../share/quarn/sounds");
  setenv("QUARN_AUDIO_SINK", "null", 1);
  CaptionSound sound;
  ISubtitleOutputObserver observer;
  observer.PlayInternalSound = playCaptionSound;
  observer.StopInternalSound = stopCaptionSound;
  output_->SetObserver(observer, &sound);
  center_.post(kSubtitlePlaySoundNotification, output_->view(), quarn::Dictionary{{"Index", int64_t{2}}});
  EXPECT_FALSE(sound.playing());  // hidden view: ignored
  output_->Notify(ICaptionReceiver::kShow, 1);
  center_.post(kSubtitlePlaySoundNotification, output_->view(), quarn::Dictionary{{"Index", int64_t{2}}});
  EXPECT_EQ(sound.playingIndex(), 2);
  center_.post(kSubtitleStopSoundNotification, output_->view());
  EXPECT_FALSE(sound.playing());
  CaptionSound::setSoundDirectoryForTesting("");
}

}  // namespace
