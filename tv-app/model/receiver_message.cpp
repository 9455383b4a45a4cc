/*
 * Converts receiver messages to and from dictionaries and keeps the shared store of broadcaster
 * mail. The store loads the saved mail when it is created, then replaces its whole list and saves
 * it at each mail notification. Both loading and saving drop mail of 30 days or older. The list
 * has its own lock, separate from the one that guards the shared instance.
 */
#include "tv-app/model/receiver_message.h"

#include <cmath>
#include <cstdio>

#include "platform/defaults/user_defaults.h"
#include "tv-app/model/control.h"
#include "tv-app/model/text_utility.h"

namespace mirsk {

ReceiverMessageRef ReceiverMessage::ReceiverMessageWithInfo(const quarn::Dictionary& info) {
  ReceiverMessageRef m(new ReceiverMessage);
  // A value of the wrong type is treated like an absent key, so the field stays unset.
  if (auto it = info.find("receiveTime"); it != info.end() && it->second.date()) m->receiveTime_ = *it->second.date();
  if (auto it = info.find("message"); it != info.end() && it->second.string()) m->message_ = *it->second.string();
  if (auto it = info.find("read"); it != info.end()) m->read_.store(it->second.to_bool());
  if (auto it = info.find("messageType"); it != info.end()) m->messageType_ = int32_t(it->second.to_integer());
  return m;
}

quarn::Dictionary ReceiverMessage::info() const {
  quarn::Dictionary d;
  if (receiveTime_) d["receiveTime"] = *receiveTime_;
  if (message_) d["message"] = *message_;
  d["read"] = read();
  d["messageType"] = int64_t{messageType_};
  return d;
}

std::optional<std::string> ReceiverMessage::title() const {
  if (!message_) return std::nullopt;
  return utf16UnitPrefix(*message_, 20);
}

bool ReceiverMessage::isEqualToReceiverMessage(const ReceiverMessage& other) const {
  // A message without a receive time counts as received at the epoch.
  const double a = receiveTime_ ? receiveTime_->seconds : 0;
  const double b = other.receiveTime_ ? other.receiveTime_->seconds : 0;
  // The limit is exclusive: 2591999 s apart is equal, 2592000 s is not. Two messages without a
  // time are equal.
  return std::fabs(a - b) < kMessageKeepSeconds;
}

namespace {

std::mutex g_receiver_lock;
// Deleted only by resetForTesting(), so the destructor's save does not run at a normal exit.
BroadcastMailReceiver* g_receiver = nullptr;

}  // namespace

BroadcastMailReceiver& BroadcastMailReceiver::sharedInstance() {
  std::lock_guard<std::mutex> g(g_receiver_lock);
  if (!g_receiver) g_receiver = new BroadcastMailReceiver;
  return *g_receiver;
}

void BroadcastMailReceiver::resetForTesting() {
  std::lock_guard<std::mutex> g(g_receiver_lock);
  delete g_receiver;
  g_receiver = nullptr;
}

BroadcastMailReceiver::BroadcastMailReceiver() {
  // Loading comes before following the notification, so the stored list cannot overwrite a newer
  // one from the engine.
  loadBroadcastMails();
  observer_ = quarn::NotificationCenter::default_center().add_observer(
      kBroadcastMailNotification, nullptr, [this](const quarn::Notification&) { didRecieveBroadcastMail(); });
}

BroadcastMailReceiver::~BroadcastMailReceiver() {
  // Stops the callbacks, which capture this object, before the last save.
  quarn::NotificationCenter::default_center().remove_observer(observer_);
  saveBroadcastMails();
}

bool BroadcastMailReceiver::isRecent(const BroadcastMail& mail, double now) {
  // A mail without a receive time counts as received at the epoch: long gone.
  const double received = mail.receiveTime() ? mail.receiveTime()->seconds : 0;
  // A mail 10 days old gives -864000, above -2592000, and is kept; one exactly 30 days old is
  // dropped. A time in the future counts as recent.
  return received - now > -kMessageKeepSeconds;
}

std::vector<BroadcastMailRef> BroadcastMailReceiver::broadcastMails() const {
  std::lock_guard<std::mutex> g(lock_);
  // The caller gets its own copy of the list and can walk it without the lock.
  return mails_;
}

void BroadcastMailReceiver::setBroadcastMails(std::vector<BroadcastMailRef> mails) {
  {
    std::lock_guard<std::mutex> g(lock_);
    mails_ = std::move(mails);
  }
  // Posted after the lock is released: an observer that calls broadcastMails() on this thread
  // would otherwise lock the same mutex twice.
  quarn::NotificationCenter::default_center().post(kBroadcastMailsChangedNotification);
}

void BroadcastMailReceiver::loadBroadcastMails() {
  const double now = quarn::Date::now().seconds;
  std::vector<BroadcastMailRef> mails;
  if (auto stored = quarn::UserDefaults::standard().array(kDefaultsKey)) {
    for (const quarn::Value& v : *stored) {
      const quarn::Dictionary* d = v.dictionary();
      // Entries that are not dictionaries are skipped. With nothing stored, the list is still set,
      // to empty, and the change is posted.
      if (!d) continue;
      BroadcastMailRef mail = BroadcastMail::broadcastMessageWithInfo(*d);
      if (mail && isRecent(*mail, now)) mails.push_back(std::move(mail));
    }
  }
  setBroadcastMails(std::move(mails));
}

void BroadcastMailReceiver::saveBroadcastMails() {
  const double now = quarn::Date::now().seconds;
  quarn::Array stored;
  // Only the written array is filtered; older mail stays in the list in memory until it is
  // replaced.
  for (const BroadcastMailRef& mail : broadcastMails())
    if (mail && isRecent(*mail, now)) stored.emplace_back(mail->info());
  auto& defaults = quarn::UserDefaults::standard();
  defaults.set(kDefaultsKey, std::move(stored));
  defaults.synchronize();
}

void BroadcastMailReceiver::didRecieveBroadcastMail() {
  // When the engine's mail cannot be read the store keeps what it has: an empty list would
  // delete every stored mail at the next save.
  auto mails = Control::sharedInstance().emmMails();
  if (!mails) {
    fprintf(stderr, "broadcaster mail: the tuner's mail cannot be read; the stored mail is kept\n");
    return;
  }
  // The list is set first because the save reads it back from the store.
  setBroadcastMails(std::move(*mails));
  saveBroadcastMails();
}

}  // namespace mirsk
