/*
 * Registers the handlers that carry remote calls to the device library's manager. Nearly all go
 * through one wrapper, which fetches the manager from the device slot and hands the handler an
 * Args reader; the handler reads its arguments in order, returns false if the list does not fit
 * exactly, and otherwise fills the out array with a result code and values. Records cross as raw
 * bytes of exactly their struct's size, and the bool fields of settings are rebuilt from those
 * bytes. The handlers keep no state of their own between calls.
 */
#include "usb-driver-proxy/driver/service.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "usb-driver-proxy/driver/device.h"
#include "platform/driver-protocol/protocol.h"

namespace usb_driver {

using quarn::Array;
using quarn::Data;
using quarn::Value;

namespace {

// Reads a method's arguments in order; any argument of the wrong kind, out of its type's
// range, or a record of the wrong size makes the whole list unusable.
class Args {
 public:
  // Keeps a reference only: the argument array must outlive this reader and any data() reference
  // taken from it.
  explicit Args(const Array& a) : a_(a) {}

  // A failed read returns zero and marks the list bad for good, so callers may read everything
  // first and check done() once before using any value. For uint16_t, 65,535 is read and 65,536 or
  // -1 fails.
  template <typename T>
  T num() {
    static_assert(std::is_integral_v<T>);
    const Value* v = next();
    if (!v || v->kind() != Value::Kind::Integer) return fail<T>();
    const int64_t i = v->to_integer();
    if constexpr (std::is_same_v<T, uint64_t>) {
      // No range check here: a u64 with its top bit set arrives as a negative integer, so -1 reads
      // as 18,446,744,073,709,551,615.
      return static_cast<uint64_t>(i);  // u64 values travel in the integer's 64 bits
    } else {
      if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<int64_t>(std::numeric_limits<T>::max()))
        return fail<T>();
      return static_cast<T>(i);
    }
  }
  // Takes an integer as well as a bool.
  bool flag() {
    const Value* v = next();
    if (!v || (!v->is_bool() && v->kind() != Value::Kind::Integer)) return fail<bool>();
    return v->to_bool();
  }
  std::string text() {
    const Value* v = next();
    if (!v || !v->is_string()) return fail<std::string>();
    return *v->string();
  }
  const Data& data() {
    // Static, because a reference to it is returned when the argument is missing or is not data.
    static const Data kEmpty;
    const Value* v = next();
    if (!v || !v->is_data()) return fail_ref(kEmpty);
    return *v->data();
  }
  // A record as raw bytes of exactly its size.
  template <typename R>
  bool record(R* out) {
    const Data& d = data();
    // Also stops when an earlier argument failed; *out is then left as the caller set it.
    if (!ok_ || d.size() != sizeof(R)) return ok_ = false;
    std::memcpy(static_cast<void*>(out), d.data(), sizeof(R));
    return true;
  }
  // True when every argument was read and there are no more.
  bool done() const { return ok_ && i_ == a_.size(); }

 private:
  // Null once the list is used up, which the readers treat as a bad argument.
  const Value* next() { return i_ < a_.size() ? &a_[i_++] : nullptr; }
  template <typename T>
  T fail() {
    ok_ = false;
    return T{};
  }
  const Data& fail_ref(const Data& d) {
    ok_ = false;
    return d;
  }
  const Array& a_;
  size_t i_ = 0;
  bool ok_ = true;
};

// Copies the object's memory as it stands, padding included, so R must be a plain record whose
// layout both ends share.
template <typename R>
Data bytes_of(const R& r) {
  const auto* p = reinterpret_cast<const uint8_t*>(&r);
  return Data(p, p + sizeof(R));
}

// A peer's bytes must not reach a bool as anything but 0 or 1.
bool byte_flag(const Data& d, size_t offset) { return d[offset] != 0; }

// The caller must have checked that d holds a whole TranscodeSettings_t from base on. The copy
// brings over the numbers; the four flags are then set again from the raw bytes, so a byte of 2
// becomes true instead of an invalid bool.
TranscodeSettings_t settings_from(const Data& d, size_t base) {
  TranscodeSettings_t t;
  std::memcpy(static_cast<void*>(&t), d.data() + base, sizeof(t));
  t.isTranscode = byte_flag(d, base + offsetof(TranscodeSettings_t, isTranscode));
  t.isCABAC = byte_flag(d, base + offsetof(TranscodeSettings_t, isCABAC));
  t.forRec = byte_flag(d, base + offsetof(TranscodeSettings_t, forRec));
  t.forLocalMac = byte_flag(d, base + offsetof(TranscodeSettings_t, forLocalMac));
  return t;
}

// Reads a RecInfo_t argument with its flags made sound; false when it does not fit.
bool rec_info_from(Args& in, RecInfo_t* out) {
  // done() is tested right after this read, so the record has to be the method's last argument.
  const Data& d = in.data();
  if (!in.done() || d.size() != sizeof(RecInfo_t)) return false;
  std::memcpy(&out->uniqueId, d.data() + offsetof(RecInfo_t, uniqueId), sizeof(out->uniqueId));
  out->settings = settings_from(d, offsetof(RecInfo_t, settings));
  out->flag = d[offsetof(RecInfo_t, flag)];
  return true;
}

using quarn::ipc::Peer;
using Body = std::function<bool(KQ730ManagerImpl* mgr, Args& in, Array& out)>;

}  // namespace

// The registered handlers hold the slot by reference, so it must outlive the server's use of them.
// They capture the body by value; the helper lambdas below live only as long as this call.
void AddDriverMethods(quarn::ipc::Server& server, DeviceSlot& device) {
  // Most methods: read the arguments, answer -100 without manager, else forward.
  auto add = [&server, &device](const char* name, Body body) {
    server.add_method(name, [&device, body](const Peer&, const Array& args, Array& out) {
      Args in(args);
      out.clear();
      // Manager() runs before the arguments are looked at, so even a call with a bad list creates
      // the device object or waits for it.
      return body(device.Manager(), in, out);
    });
  };
  // Forwarders of (idx) and of (idx, sys) that answer the result alone.
  auto by_index = [&add](const char* name, int32_t (KQ730ManagerImpl::*op)(uint32_t)) {
    add(name, [op](KQ730ManagerImpl* mgr, Args& in, Array& out) {
      const auto idx = in.num<uint32_t>();
      if (!in.done()) return false;
      out = {Value(mgr ? (mgr->*op)(idx) : kResultNoManager)};
      return true;
    });
  };
  auto by_index_and_system = [&add](const char* name,
                                    int32_t (KQ730ManagerImpl::*op)(uint32_t, int32_t)) {
    add(name, [op](KQ730ManagerImpl* mgr, Args& in, Array& out) {
      const auto idx = in.num<uint32_t>();
      const auto sys = in.num<int32_t>();
      if (!in.done()) return false;
      out = {Value(mgr ? (mgr->*op)(idx, sys) : kResultNoManager)};
      return true;
    });
  };

  // Without a manager this answers a count of 0, not -100, as the reply is a plain count with no
  // result code.
  add(method::kGetCountOfTuner, [](KQ730ManagerImpl* mgr, Args& in, Array& out) {
    if (!in.done()) return false;
    out = {Value(mgr ? mgr->getCountOfTuner() : 0u)};
    return true;
  });

  add(method::kGetSerialStr, [](KQ730ManagerImpl* mgr, Args& in, Array& out) {
    const auto idx = in.num<uint32_t>();
    if (!in.done()) return false;
    // The empty second value keeps the reply at two entries, as on success; the other methods that
    // return values do the same.
    if (!mgr) return out = {Value(kResultNoManager), Value()}, true;
    char buf[104] = {};
    const int32_t r = mgr->getSerialStr(idx, buf);
    // Forces an end to the string before it is read as one, whatever the library wrote.
    buf[sizeof(buf) - 1] = 0;
    out = {Value(r), r == 0 ? Value(std::string(buf)) : Value()};
    return true;
  });

  add(method::kGetSignalLevel, [](KQ730ManagerImpl* mgr, Args& in, Array& out) {
    const auto idx = in.num<uint32_t>();
    const auto sys = in.num<int32_t>();
    if (!in.done()) return false;
    if (!mgr) return out = {Value(kResultNoManager), Value()}, true;
    // Zeroed first, because the record is returned even when the call fails.
    SignalLevel_t lv{};
    const int32_t r = mgr->getSignalLevel(idx, sys, &lv.lockState, &lv.agcLevel, &lv.value3, &lv.cn,
                                          &lv.value5, &lv.value6, &lv.ber, &lv.value8, nullptr,
                                          nullptr, nullptr);
    out = {Value(r), Value(bytes_of(lv))};
    return true;
  });

  add(method::kSelectChannel, [](KQ730ManagerImpl* mgr, Args& in, Array& out) {
    const auto idx = in.num<uint32_t>();
    const auto sys = in.num<int32_t>();
    const auto wave = in.num<int32_t>();
    const auto freq = in.num<uint64_t>();
    const auto tsid = in.num<uint16_t>();
    const auto sid = in.num<uint16_t>();
    if (!in.done()) return false;
    out = {Value(mgr ? mgr->selectChannel(idx, sys, wave, freq, tsid, sid) : kResultNoManager)};
    return true;
  });

  add(method::kGetTunerStatus, [](KQ730ManagerImpl* mgr, Args& in, Array& out) {
    const auto idx = in.num<uint32_t>();
    const auto sys = in.num<int32_t>();
    if (!in.done()) return false;
    if (!mgr) return out = {Value(kResultNoManager), Value()}, true;
    TunerStatus_t st{};
    const int32_t r = mgr->getTunerStatus(idx, sys, &st);
    out = {Value(r), Value(bytes_of(st))};
    return true;
  });

  by_index(method::kSleepTuner, &KQ730ManagerImpl::sleepTuner);

  add(method::kSetServiceID, [](KQ730ManagerImpl* mgr, Args& in, Array& out) {
    const auto idx = in.num<uint32_t>();
    const auto sys = in.num<int32_t>();
    // Read as 32 bits, so a value above 65,535 is not refused but loses its upper half below:
    // 65,537 reaches the library as 1. selectChannel, in contrast, reads its ids as 16 bits and
    // refuses such a value.
    const auto sid = in.num<uint32_t>();
    if (!in.done()) return false;
    // The library takes the service id as 16 bits.
    out = {Value(mgr ? mgr->setServiceID(idx, sys, static_cast<uint16_t>(sid)) : kResultNoManager)};
    return true;
  });

  by_index_and_system(method::kSetSys2ThroughSettings, &KQ730ManagerImpl::setSys2ThroughSettings);

  // The settings travel as one record and are spread into the library's separate parameters here;
  // a new field has to be added to this call by hand.
  add(method::kSetSys1TranscodeSettings, [](KQ730ManagerImpl* mgr, Args& in, Array& out) {
    const auto idx = in.num<uint32_t>();
    const auto sys = in.num<int32_t>();
    const Data& d = in.data();
    if (!in.done() || d.size() != sizeof(TranscodeSettings_t)) return false;
    const TranscodeSettings_t t = settings_from(d, 0);
    out = {Value(mgr ? mgr->setSys1TranscodeSettings(idx, sys, t.isTranscode, t.isCABAC, t.bitrate,
                                                     t.maxBitrate, t.aveBitrate, t.minBitrate,
                                                     t.dualMono, t.screenWidth, t.screenHeight,
                                                     t.forRec, t.forLocalMac)
                     : kResultNoManager)};
    return true;
  });

  by_index(method::kPushSys1Stream, &KQ730ManagerImpl::pushSys1Stream);

  add(method::kGetRecInfoCount, [](KQ730ManagerImpl* mgr, Args& in, Array& out) {
    KQ730_RecDateInfo_t date{};
    // The return value can be ignored: a record of the wrong size also makes done() false.
    in.record(&date);
    if (!in.done()) return false;
    // The answer is a count, and -1 stands for a missing manager here instead of -100.
    out = {Value(mgr ? mgr->getRecInfoCount(date) : -1)};
    return true;
  });

  add(method::kSetRecContentSavePath, [](KQ730ManagerImpl* mgr, Args& in, Array& out) {
    const std::string path = in.text();
    const auto length = in.num<uint64_t>();
    if (!in.done()) return false;
    // The library reads length bytes of the path: never more than the path holds.
    const uint64_t n = std::min<uint64_t>(length, path.size());
    out = {Value(mgr ? mgr->setRecContentSavePath(path.c_str(), n) : kResultNoManager)};
    return true;
  });

  // Looks for the first id after start for which the library reports no title. With start 7 and
  // titles 8 and 9 present, it asks for 8, 9 and 10 and answers 10. An answer of 0 means that no
  // free id turned up within kUniqueIdSearchLimit steps.
  add(method::kSearchContentInfoUniqueId, [](KQ730ManagerImpl* mgr, Args& in, Array& out) {
    const auto start = in.num<uint32_t>();
    if (!in.done()) return false;
    // This value is the answer only without a manager; with one, the search sets its own.
    uint32_t found = start + 1;
    if (mgr) {
      // Bounded: a library that answers another error for every id must not hold the service.
      found = 0;
      for (uint32_t k = 1; k <= kUniqueIdSearchLimit; ++k) {
        // Unsigned arithmetic wraps: from start 4,294,967,295 the first step gives 0, which is
        // skipped, and the second gives 1.
        const uint32_t id = start + k;
        if (id == 0) continue;  // wrapped: 0 names no title
        if (mgr->getContentInfo(id, nullptr) == kq730::kErrNotFound) {
          found = id;
          break;
        }
      }
    }
    out = {Value(found)};
    return true;
  });

  // The record's forRec and forLocalMac are not passed on, as setRecInfo is given neither.
  add(method::kSetRecInfo, [](KQ730ManagerImpl* mgr, Args& in, Array& out) {
    const auto idx = in.num<uint32_t>();
    const auto sys = in.num<int32_t>();
    RecInfo_t rec{};
    if (!rec_info_from(in, &rec)) return false;
    const TranscodeSettings_t& t = rec.settings;
    out = {Value(mgr ? mgr->setRecInfo(idx, sys, rec.uniqueId, rec.flag, t.isTranscode, t.isCABAC,
                                       t.bitrate, t.maxBitrate, t.aveBitrate, t.minBitrate,
                                       t.dualMono, t.screenWidth, t.screenHeight)
                     : kResultNoManager)};
    return true;
  });

  by_index_and_system(method::kStartRecord, &KQ730ManagerImpl::startRecord);

  by_index_and_system(method::kStopRecord, &KQ730ManagerImpl::stopRecord);

  // Reads the same record as the recording call, but there is no sys argument, and the record's
  // flag is not forwarded.
  add(method::kSetPlayInfo, [](KQ730ManagerImpl* mgr, Args& in, Array& out) {
    const auto idx = in.num<uint32_t>();
    RecInfo_t rec{};
    if (!rec_info_from(in, &rec)) return false;
    const TranscodeSettings_t& t = rec.settings;
    out = {Value(mgr ? mgr->setPlayInfo(idx, rec.uniqueId, t.isTranscode, t.isCABAC, t.bitrate,
                                        t.maxBitrate, t.aveBitrate, t.minBitrate, t.dualMono,
                                        t.screenWidth, t.screenHeight)
                     : kResultNoManager)};
    return true;
  });

  add(method::kGetContentInfo, [](KQ730ManagerImpl* mgr, Args& in, Array& out) {
    const auto id = in.num<uint32_t>();
    if (!in.done()) return false;
    if (!mgr) return out = {Value(kResultNoManager), Value()}, true;
    // Value-initialised on the heap; the record goes back with the result even when the library
    // reports an error.
    auto rec = std::make_unique<KQ730_ContentInfo_t>();
    const int32_t r = mgr->getContentInfo(id, rec.get());
    out = {Value(r), Value(bytes_of(*rec))};
    return true;
  });

  add(method::kUpdateContentInfo, [](KQ730ManagerImpl* mgr, Args& in, Array& out) {
    const auto idx = in.num<uint32_t>();
    const auto id = in.num<uint32_t>();
    // Filled only if the data has exactly the record's size; otherwise done() fails and the
    // library is not called.
    auto rec = std::make_unique<KQ730_ContentInfo_t>();
    in.record(rec.get());
    if (!in.done()) return false;
    out = {Value(mgr ? mgr->updateContentInfo(idx, id, *rec) : kResultNoManager)};
    return true;
  });

  add(method::kDeleteContent, [](KQ730ManagerImpl* mgr, Args& in, Array& out) {
    const auto idx = in.num<uint32_t>();
    const auto id = in.num<uint32_t>();
    if (!in.done()) return false;
    out = {Value(mgr ? mgr->deleteContent(idx, id) : kResultNoManager)};
    return true;
  });

  by_index(method::kDeleteAllContent, &KQ730ManagerImpl::deleteAllContent);

  add(method::kAdjustPcrOffset, [](KQ730ManagerImpl* mgr, Args& in, Array& out) {
    const auto id = in.num<uint32_t>();
    const auto offset = in.num<uint64_t>();
    if (!in.done()) return false;
    if (!mgr) return out = {Value(kResultNoManager), Value()}, true;
    uint64_t adjusted = 0;
    const int32_t r = mgr->adjustPcrOffset(id, offset, &adjusted);
    // The second value is sent whatever the result; it stays 0 unless the library writes it.
    out = {Value(r), Value(adjusted)};
    return true;
  });

  add(method::kSetThumbnailData, [](KQ730ManagerImpl* mgr, Args& in, Array& out) {
    const auto idx = in.num<uint32_t>();
    const auto id = in.num<uint32_t>();
    // Refers into the argument array without a copy, and stays usable while the next argument is
    // read.
    const Data& d = in.data();
    const auto length = in.num<uint32_t>();
    if (!in.done()) return false;
    // The library reads length bytes: never more than the data holds.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, d.size()));
    out = {Value(mgr ? mgr->setThumbnailData(idx, id, d.data(), n) : kResultNoManager)};
    return true;
  });

  add(method::kGetThumbnailOfRecContent, [](KQ730ManagerImpl* mgr, Args& in, Array& out) {
    const auto id = in.num<uint32_t>();
    const auto wanted = in.num<uint64_t>();
    if (!in.done()) return false;
    if (!mgr) return out = {Value(kResultNoManager), Value(), Value()}, true;
    // The buffer is allocated at the caller's word: cut to what a thumbnail may need.
    Data buffer(std::min(wanted, kMaxThumbnailBuffer), 0);
    uint64_t length = 0;
    const int32_t r = mgr->getThumbnailOfRecContent(id, buffer.data(), buffer.size(), &length);
    // On success the buffer goes back at its full cut size, and length tells what the library
    // reported. On failure the buffer is withheld but the length is still sent, so a caller whose
    // buffer was refused can see any length the library gave.
    out = {Value(r), r == 0 ? Value(std::move(buffer)) : Value(), Value(length)};
    return true;
  });

  // Registered directly and not through add, because it needs the device object's selection as
  // well as the manager. Each reply has five values: result, index, serial, vendor id and product
  // id.
  server.add_method(method::kGetSelectedTunerInfo, [&device](const Peer&, const Array& args, Array& out) {
    if (!args.empty()) return false;
    UsbOstraDriver& dev = device.Get();
    const int32_t idx = dev.GetSelectedIndex();
    // Checked before the manager, so no selected tuner is the answer even when the manager is
    // missing too.
    if (idx == -1) return out = {Value(kResultNoTunerSelected), Value(idx), Value(), Value(), Value()}, true;
    KQ730ManagerImpl* mgr = dev.GetManager();
    if (!mgr) return out = {Value(kResultNoManager), Value(idx), Value(), Value(), Value()}, true;
    // Zeroed, so the serial is an empty string if the library writes nothing.
    char serial[100] = {};
    mgr->getSerialStr(static_cast<uint32_t>(idx), serial);
    serial[sizeof(serial) - 1] = 0;
    uint16_t vid = 0, pid = 0;
    mgr->getVendorAndProductId(static_cast<uint32_t>(idx), &vid, &pid);
    out = {Value(0), Value(idx), Value(std::string(serial)), Value(unsigned{vid}), Value(unsigned{pid})};
    return true;
  });

  add(method::kSetLNAState, [](KQ730ManagerImpl* mgr, Args& in, Array& out) {
    const auto idx = in.num<uint32_t>();
    const auto sys = in.num<int32_t>();
    const auto wave = in.num<int32_t>();
    const bool on = in.flag();
    if (!in.done()) return false;
    out = {Value(mgr ? mgr->setLNAState(idx, sys, wave, on) : kResultNoManager)};
    return true;
  });

  add(method::kIsSupportLNA, [](KQ730ManagerImpl* mgr, Args& in, Array& out) {
    const auto idx = in.num<uint32_t>();
    if (!in.done()) return false;
    if (!mgr) return out = {Value(kResultNoManager), Value(false)}, true;
    // The result is 0 whenever there is a manager; whether the tuner has the feature is told by
    // the second value alone.
    out = {Value(0), Value(mgr->isSupportLNA(idx))};
    return true;
  });
}

}  // namespace usb_driver
