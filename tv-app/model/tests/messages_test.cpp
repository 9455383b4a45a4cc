// Receiver messages and the broadcaster-mail store: the message's title and equality, its
// dictionary, the store's 30-day window when loading and saving, and a mail notification that
// replaces the store with the tuner's mail, or keeps it when the tuner's mail cannot be read.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/notification_center.h"
#include "tv-app/model/control.h"
#include "tv-app/model/receiver_message.h"
#include "tv-app/model/tests/model_values.h"
#include "tv-app/model/tests/recordings_fakes.h"

using namespace mirsk;
using namespace recordings_test;

namespace {

// Dates are counted in seconds, so day offsets can be added to them directly.
constexpr double kDay = 86400;

ReceiverMessageRef message(double received, const std::string& text = "") {
  return ReceiverMessage::ReceiverMessageWithInfo(
      quarn::Dictionary{{"receiveTime", quarn::Date{received}}, {"message", text}});
}

// The id also appears in the text, as in "mail 3", and read is true so that a test can tell a
// restored flag from the unread default.
quarn::Dictionary mailInfo(double received, int64_t id) {
  return quarn::Dictionary{{"broadcastWave", int64_t{1}}, {"receiveTime", quarn::Date{received}},
                           {"caBroadcasterGroupId", int64_t{2}}, {"messageId", id},
                           {"message", "mail " + std::to_string(id)}, {"read", true}};
}

}  // namespace

TEST(ReceiverMessages, TitleIsTheFirstTwentyCharacters) {
  // Twenty characters here are sixty bytes in UTF-8, so a limit counted in bytes would cut this
  // title short.
  const std::string twenty = "あいうえおかきくけこさしすせそたちつてと";
  EXPECT_EQ(message(0, twenty)->title(), twenty);
  EXPECT_EQ(message(0, twenty + "なにぬねの")->title(), twenty);
  // A character outside the basic plane counts two and is not split.
  EXPECT_EQ(message(0, std::string(19, 'a') + "😀")->title(), std::string(19, 'a'));
}

TEST(ReceiverMessages, EqualWhenReceivedLessThanThirtyDaysApart) {
  const double t = 1800000000;
  // The text plays no part in equality, only the distance in time: 29 days apart is equal with
  // different texts, 31 days apart is not equal with the same text.
  EXPECT_TRUE(message(t, "one")->isEqualToReceiverMessage(*message(t + 29 * kDay, "other")));
  EXPECT_FALSE(*message(t, "same") == *message(t - 31 * kDay, "same"));
}

TEST(ReceiverMessages, DictionaryWithoutReadIsUnreadAndKeepsOnlyItsKeys) {
  auto m = ReceiverMessage::ReceiverMessageWithInfo(
      quarn::Dictionary{{"message", "m"}, {"messageType", int64_t{2}}, {"objectId", "x"}, {"reading", true}});
  EXPECT_FALSE(m->read());
  const quarn::Dictionary info = m->info();
  // objectId and reading are dropped and read is added as false. The absent receiveTime is not
  // filled in.
  EXPECT_EQ(info, (quarn::Dictionary{{"message", "m"}, {"read", false}, {"messageType", int64_t{2}}}));
}

// Runs the mail store against a started Control whose model talks to a fake provider. Tests steer
// the tuner's answer through provider, which the model shares with the fixture.
class MailStore : public model_test::ModelValues {
 protected:
  void SetUp() override {
    // The base set-up comes first, so that the singletons reset below start from fresh defaults.
    ModelValues::SetUp();
    Control::resetForTesting();
    BroadcastMailReceiver::resetForTesting();
    provider = std::make_shared<Provider>();
    Control::Hooks h;
    // The hook captures this and reads provider when it is called, so provider is created above.
    // TearDown resets Control while the fixture still exists.
    h.makeModel = [this](const ControlModel::Options&) {
      auto m = std::make_unique<ControlModel>(nullptr, nullptr, nullptr);
      m->setServiceProviderForTesting(provider);
      return m;
    };
    // Delayed work is discarded, so no timer can run in the middle of a test or after it.
    h.after = [](std::chrono::milliseconds, std::function<void()>) {};
    // The hooks must be in place before start(), so that a model made while starting is already
    // the one with the fake provider.
    Control::sharedInstance().setHooks(h);
    ASSERT_TRUE(Control::sharedInstance().start(1));
  }
  // Undoes SetUp in reverse: the mail store, then Control, then the defaults and channel list of
  // the base.
  void TearDown() override {
    BroadcastMailReceiver::resetForTesting();
    Control::resetForTesting();
    ModelValues::TearDown();
  }
  static std::vector<int64_t> ids() {
    std::vector<int64_t> out;
    for (const auto& m : BroadcastMailReceiver::sharedInstance().broadcastMails()) out.push_back(m->messageId());
    return out;
  }
  std::shared_ptr<Provider> provider;
};

TEST_F(MailStore, LoadsAndSavesOnlyTheLastThirtyDays) {
  const double now = quarn::Date::now().seconds;
  // The stored array is set before the first ids() call because the store is filled from it. Mail
  // 2 is one second past the window, and the others lie well inside it, so the time passing during
  // the test cannot change the result.
  quarn::UserDefaults::standard().set(
      BroadcastMailReceiver::kDefaultsKey,
      quarn::Array{mailInfo(now - 29 * kDay, 1), mailInfo(now - 30 * kDay - 1, 2), mailInfo(now, 3)});
  EXPECT_EQ(ids(), (std::vector<int64_t>{1, 3}));
  EXPECT_TRUE(BroadcastMailReceiver::sharedInstance().broadcastMails()[0]->read());

  auto old = BroadcastMail::broadcastMessageWithInfo(mailInfo(now - 31 * kDay, 4));
  auto fresh = BroadcastMail::broadcastMessageWithInfo(mailInfo(now - kDay, 5));
  // The 31-day-old mail is accepted here and must be filtered out by the save: of mails 4 and 5,
  // only 5 reaches the defaults.
  BroadcastMailReceiver::sharedInstance().setBroadcastMails({old, fresh});
  BroadcastMailReceiver::sharedInstance().saveBroadcastMails();
  auto stored = quarn::UserDefaults::standard().array(BroadcastMailReceiver::kDefaultsKey);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->front(), quarn::Value(fresh->info()));
}

TEST_F(MailStore, MailNotificationTakesTheTunersMailOrKeepsTheStoreWhenItCannotBeRead) {
  const double now = quarn::Date::now().seconds;
  quarn::UserDefaults::standard().set(BroadcastMailReceiver::kDefaultsKey, quarn::Array{mailInfo(now - kDay, 1)});
  ASSERT_EQ(ids(), std::vector<int64_t>{1});

  // A nonzero answer stands for mail that cannot be read. Both the store in memory and the saved
  // array must then stay as they were.
  provider->mailAnswer = 0x80000002u;
  // The result is checked on the next line without waiting, so the handler has to finish within
  // post().
  quarn::NotificationCenter::default_center().post(BroadcastMailReceiver::kBroadcastMailNotification);
  EXPECT_EQ(ids(), std::vector<int64_t>{1});
  EXPECT_EQ(quarn::UserDefaults::standard().array(BroadcastMailReceiver::kDefaultsKey)->size(), 1u);

  DMXParam::EmmContent mail;
  // Zeroing the whole structure gives the fields not set below a defined value.
  std::memset(&mail, 0, sizeof mail);
  mail.date = int64_t(now);
  mail.messageId = 7;
  fill(mail.text, "new");
  // The length counts the zero byte after the three letters, yet the resulting message must be
  // "new" without it.
  mail.textLength = 4;
  provider->mails = {mail};
  provider->mailAnswer = 0;
  quarn::NotificationCenter::default_center().post(BroadcastMailReceiver::kBroadcastMailNotification);
  // Mail 1 is only a day old and would pass the window, so its absence shows that the tuner's list
  // replaces the store and is not merged into it.
  EXPECT_EQ(ids(), std::vector<int64_t>{7});
  auto stored = quarn::UserDefaults::standard().array(BroadcastMailReceiver::kDefaultsKey);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->front().dictionary()->at("message"), quarn::Value("new"));
}
