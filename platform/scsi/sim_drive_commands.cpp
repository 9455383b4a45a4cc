// The commands of the simulated drive: the fields the drive layer and the medium classes read,
// per profile.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/scsi/sim_drive.h"
#include "platform/scsi/sim_drive_internal.h"

namespace quarn::scsi {

namespace {

// The format type that grows a restricted-overwrite DVD-RW and keeps what it holds.
constexpr uint8_t kQuickGrow = 0x13;

// These rates are multiples of the medium's 1x, 1385 for DVD and 4495 for BD: 16 × 1385 = 22160
// and 8 × 4495 = 35960. The write speeds below are built on the same two bases.
constexpr uint32_t kDvdReadSpeed = 22160;  // kilobytes per second, 16x
constexpr uint32_t kBdReadSpeed = 35960;   // 8x
constexpr uint16_t kBufferKilobytes = 4096;

// Profiles the drive can use, newest first (the order of the profile list).
constexpr uint16_t kProfiles[] = {0x0043, 0x0041, 0x0040, 0x001B, 0x001A, 0x0014, 0x0013,
                                  0x0012, 0x0011, 0x0010, 0x000A, 0x0009, 0x0008};

// Profile 0, which current_profile() gives while there is no usable disc, lies in neither range,
// so both tests are false for an empty drive.
bool is_bd_profile(uint16_t p) { return p >= 0x0040 && p <= 0x0043; }
bool is_dvd_profile(uint16_t p) { return p >= 0x0010 && p <= 0x002B; }

void append(std::vector<uint8_t>* out, std::initializer_list<uint8_t> bytes) { out->insert(out->end(), bytes); }

// A feature descriptor: code, version/persistent/current byte, additional length, data.
void add_feature(std::vector<uint8_t>* out, uint16_t code, uint8_t version, bool persistent, bool current,
                 const std::vector<uint8_t>& data) {
  // The start is kept as an index because resize() may move the buffer; pointers are taken from it
  // afresh. The length field is a single byte, so data must stay within 255 bytes (the profile
  // list takes 13 × 4 = 52). Version 2 with both flags set gives 2 << 2 | 2 | 1 = 0Bh.
  const size_t at = out->size();
  out->resize(at + 4);
  put16(out->data() + at, code);
  (*out)[at + 2] = static_cast<uint8_t>(version << 2 | (persistent ? 2 : 0) | (current ? 1 : 0));
  (*out)[at + 3] = static_cast<uint8_t>(data.size());
  out->insert(out->end(), data.begin(), data.end());
}

std::vector<uint8_t> be32_bytes(uint32_t v) {
  std::vector<uint8_t> b(4);
  put32(b.data(), v);
  return b;
}

}  // namespace

// Zero stands for "nothing usable loaded". A disc still answering "becoming ready" (sense key 2 at
// the head of the queue) counts as absent; once only the unit attention (key 6) is left, the
// profile shows. GET CONFIGURATION derives its current features from this value.
uint16_t SimDrive::current_profile() const {
  if (!disc_ || tray_open_) return 0;
  if (!attention_.empty() && attention_.front().key == 0x2) return 0;  // not identified yet
  return disc_->profile;
}

// Speeds are in kilobytes per second, fastest first: callers take front() as the default while
// write_speed_ is 0. GET PERFORMANCE does so without testing for an empty list, so a new disc kind
// needs at least one entry here.
std::vector<uint32_t> SimDrive::write_speeds() const {
  if (!disc_) return {};
  switch (disc_->kind) {
    case SimKind::kDvdR:
    case SimKind::kDvdPlusR: return {22160, 11080, 5540};
    case SimKind::kDvdRw:
    case SimKind::kDvdPlusRw: return {11080, 5540};
    case SimKind::kDvdRam: return {6925, 4155};
    case SimKind::kBdR: return {26970, 17980, 8990};
    case SimKind::kBdRe: return {8990, 4495};
  }
  return {};
}

// The meaning of a and b depends on the operation: format type and block count, blanking type, or
// close function. finish_long_op() hands them back to the disc when the polls reach the end.
// long_op_c_ is not touched here, so a caller that needs it sets it itself.
void SimDrive::start_long_op(LongOp op, Sense progress_sense, uint8_t a, uint32_t b) {
  long_op_ = op;
  long_op_sense_ = progress_sense;
  long_op_progress_ = 0;
  long_op_a_ = a;
  long_op_b_ = b;
  dirty_ = true;
}

// Applies to the disc what the command announced when it started; until this point the disc still
// has its old state. The operation is cleared first, and if the disc has gone in the meantime
// nothing else happens.
void SimDrive::finish_long_op() {
  const LongOp op = long_op_;
  long_op_ = LongOp::kNone;
  long_op_progress_ = 0;
  dirty_ = true;
  if (!disc_) return;
  // The top two bits of byte 3 of mode page 05h: C0h >> 6 = 3 leaves the disc open for another
  // session. They are read when the close ends, so a MODE SELECT sent while it runs still counts.
  const bool multisession = (write_parameters_[3] >> 6) == 3;
  switch (op) {
    case LongOp::kFormat:
      // The result is not looked at because format_unit() has already tried the same type and size
      // on a copy of the disc.
      disc_->format(long_op_a_, long_op_b_);
      if (long_op_a_ != kQuickGrow) erase_image_locked();
      break;
    case LongOp::kBlank:
      disc_->blank_disc(long_op_a_);
      erase_image_locked();
      break;
    case LongOp::kClose: disc_->close_apply(long_op_a_, long_op_c_, multisession); break;
    // The lead-out after a session-at-once write closes the disc whatever the multisession bits
    // say.
    case LongOp::kLeadOut: disc_->close_apply(3, 0, false); break;
    case LongOp::kRepair:
    case LongOp::kNone: break;
  }
}

// Gives the answer for a command that meets a running operation, moving it on first when advance
// is set. A good sense means this very call finished it.
Sense SimDrive::long_op_sense(bool advance) {
  if (advance) {
    // Rounding up makes the polls add up to the whole: at 10 percent a step is 6554, and ten steps
    // give 65540, past 65536. Rounded down, ten steps of 6553 would stop at 65530 and an eleventh
    // poll would be needed.
    long_op_progress_ += (65536 * step_percent_ + 99) / 100;
    dirty_ = true;
    if (long_op_progress_ >= 65536) {
      finish_long_op();
      return sense::kGood;
    }
  }
  return long_op_sense_;
}

// Decides whether a command may run at all. With medium set, a good answer to anything but TEST
// UNIT READY also promises that the tray is closed and disc_ holds a value, which the command
// methods rely on when they dereference it unchecked.
Sense SimDrive::gate(Command& c, bool medium) {
  if (medium) {
    if (long_op_ != LongOp::kNone) {
      // Only TEST UNIT READY moves the operation on. Other commands that need the medium get the
      // same progress answer without changing it, so the number of polls to the end stays
      // predictable.
      const Sense s = long_op_sense(c.op == opcode::kTestUnitReady);
      if (!s.ok()) {
        c.sksv = true;
        c.progress = static_cast<uint16_t>(std::min<uint32_t>(long_op_progress_, 0xFFFF));
        return s;
      }
      // The poll that completes the operation reports success itself.
      if (c.op == opcode::kTestUnitReady) return s;
    }
    if (tray_open_) return sense::kNoMediumTrayOpen;
    if (!disc_) return sense::kNoMediumTrayClosed;
  }
  // After a load: "becoming ready" for commands that need the medium, then the unit attention
  // for the next command of any kind.
  if (!attention_.empty() && (medium || attention_.front().key == 0x6)) {
    // Each queued sense is answered once and then dropped. With one "becoming ready" and one unit
    // attention queued, a MODE SENSE passes and leaves both in place; a TEST UNIT READY takes the
    // first, and the next MODE SENSE takes the second.
    const Sense a = attention_.front();
    attention_.erase(attention_.begin());
    dirty_ = true;
    return a;
  }
  return sense::kGood;
}

// The order is the rule here: scripted answers come before everything, then the commands that
// ignore the drive's state, then gate(), then the rest. A command placed after the gate with
// medium true may use disc_ freely; one placed before it, or listed as not needing the medium,
// must check for itself.
Sense SimDrive::dispatch(Command& c) {
  // Whether a READ or WRITE command's range of sectors holds lba; other commands hold none.
  const auto covers = [&c](uint32_t lba) {
    // WRITE(12) keeps a 32-bit count at byte 6, the other two a 16-bit count at byte 7. Comparing
    // the difference avoids overflow in start + count. A range of 8 from 296 holds 300 (4 < 8),
    // one from 292 does not (8 < 8 fails), and a count of zero holds nothing.
    if (c.op != opcode::kRead10 && c.op != opcode::kWrite10 && c.op != opcode::kWrite12) return false;
    const uint32_t start = be32(c.cdb + 2), count = c.op == opcode::kWrite12 ? be32(c.cdb + 6) : be16(c.cdb + 7);
    return lba >= start && lba - start < count;
  };
  // The first matching entry answers and the command goes no further: no pending attention is used
  // up, no long operation advances and no data moves. Entries for another opcode or sector stay
  // queued for later commands.
  for (auto it = queued_.begin(); it != queued_.end(); ++it) {
    if (it->opcode >= 0 && it->opcode != c.op) continue;
    if (it->lba >= 0 && !covers(static_cast<uint32_t>(it->lba))) continue;
    // Copied before the entry can be erased, since erasing invalidates the iterator. A count of -1
    // fails the test below, so that entry is not counted down and stays.
    const Sense s = it->sense;
    if (it->times > 0) {
      dirty_ = true;
      if (--it->times == 0) queued_.erase(it);
    }
    return s;
  }
  // Commands that answer whatever the drive's state (no medium, unit attention pending).
  switch (c.op) {
    // These bypass the gate, so they leave a pending unit attention for a later command. START
    // STOP UNIT therefore has its own check for a running operation.
    case opcode::kInquiry: return inquiry(c);
    case opcode::kRequestSense: return request_sense(c);
    case opcode::kGetConfiguration: return get_configuration(c);
    case opcode::kGetEventStatus: return event_status(c);
    case opcode::kMechanismStatus: return mechanism_status(c);
    case opcode::kStartStopUnit: return start_stop(c);
    default: break;
  }
  // Commands marked as not needing the medium skip the checks for a long operation, the tray and
  // the disc, but still receive a pending unit attention.
  bool medium = true;
  switch (c.op) {
    case opcode::kPreventAllow:
    case opcode::kModeSense10:
    case opcode::kModeSelect10:
    case opcode::kSetStreaming: medium = false; break;
    default: break;
  }
  if (const Sense s = gate(c, medium); !s.ok()) return s;
  if (c.op == opcode::kTestUnitReady) {
    // A background format moves on with the drive's polls, as a long operation does.
    if (disc_ && disc_->bg_format == 2) {
      // The same rounded-up step as for long operations, but the poll answers good: the disc stays
      // usable while its background format runs.
      disc_->advance_background_format((65536 * step_percent_ + 99) / 100);
      dirty_ = true;
    }
    return sense::kGood;
  }
  switch (c.op) {
    case opcode::kPreventAllow:
      // The lock affects only opening the tray, in start_stop(), and the lock state shown in mode
      // page 2Ah.
      prevent_ = (c.cdb[4] & 1) != 0;
      return sense::kGood;
    case opcode::kModeSense10: return mode_sense(c);
    case opcode::kModeSelect10: return mode_select(c);
    case opcode::kSetStreaming: return set_streaming(c);
    case opcode::kReadDiscInformation: return read_disc_information(c);
    case opcode::kReadTrackInformation: return read_track_information(c);
    case opcode::kReadFormatCapacities: return read_format_capacities(c);
    case opcode::kReadDiscStructure: return read_disc_structure(c);
    case opcode::kSendDiscStructure: return send_disc_structure(c);
    case opcode::kGetPerformance: return get_performance(c);
    case opcode::kFormatUnit: return format_unit(c);
    case opcode::kBlank: return blank(c);
    case opcode::kCloseTrackSession: return close_track_session(c);
    case opcode::kReserveTrack: return reserve_track(c);
    case opcode::kRead10: return read(c);
    case opcode::kWrite10:
    case opcode::kWrite12: return write(c);
    case opcode::kRepairTrack: {
      const uint16_t track = be16(c.cdb + 4);
      // A restricted-overwrite DVD-RW has its one track 1; a repair leaves a scripted damage.
      const bool overwrite = disc_->tracks.empty() && disc_->kind == SimKind::kDvdRw && disc_->formatted;
      // Track 0 is refused for every disc. With a track list the number must lie in 1 to its size;
      // without one only track 1 of a formatted DVD-RW passes, so track 2 there, or any track on
      // another disc without a list, is an invalid field.
      if ((disc_->tracks.empty() && !(overwrite && track == 1)) || track == 0 ||
          (!overwrite && track > disc_->tracks.size()))
        return sense::kInvalidField;
      // With the immediate bit the repair runs as a long operation that the host has to poll;
      // without it the answer is good at once. finish_long_op() changes nothing on the disc for a
      // repair.
      if (c.cdb[1] & 1) start_long_op(LongOp::kRepair, sense::kOperationInProgress, 0, 0);
      return sense::kGood;
    }
    // No head position is kept, so a seek comes down to a range check: the last valid address is
    // capacity() - 1.
    case opcode::kSeek10: return be32(c.cdb + 2) < disc_->capacity() ? sense::kGood : sense::kLbaOutOfRange;
    case opcode::kSynchronizeCache:
      dirty_ = true;  // the state of the writes so far is saved
      fdatasync(image_fd_);
      return sense::kGood;
    case opcode::kSendOpc: return disc_->write_protected() ? sense::kWriteProtected : sense::kGood;
    default: return sense::kInvalidOpcode;
  }
}

Sense SimDrive::inquiry(Command& c) {
  if (c.cdb[1] & 1) return sense::kInvalidField;  // no vital product data pages
  c.in.assign(96, 0);
  c.in[0] = 0x05;  // CD/DVD device
  c.in[1] = 0x80;  // removable
  c.in[2] = 0x05;
  c.in[3] = 0x02;
  c.in[4] = 96 - 5;
  // Fixed-width text as INQUIRY wants it: short strings are padded with spaces and long ones cut.
  // "QUARN" in 8 bytes gets three spaces; no terminating zero is stored. The serial number is not
  // sent here but in feature 0108h.
  const auto put_text = [&c](size_t at, size_t width, const std::string& text) {
    for (size_t i = 0; i < width; ++i) c.in[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
  };
  put_text(8, 8, identity_.vendor);
  put_text(16, 16, identity_.product);
  put_text(32, 4, identity_.revision);
  return sense::kGood;
}

// Reports the state as data, and the command itself succeeds. It neither moves an operation on nor
// takes a queued attention, so a host may call it at any time without disturbing the polling done
// with TEST UNIT READY.
Sense SimDrive::request_sense(Command& c) {
  Sense s = sense::kGood;
  if (long_op_ != LongOp::kNone) {
    s = long_op_sense_;
    c.sksv = true;
    c.progress = static_cast<uint16_t>(std::min<uint32_t>(long_op_progress_, 0xFFFF));
  } else if (disc_ && !tray_open_ && disc_->bg_format == 2) {
    c.sksv = true;  // background format: no error, its progress
    c.progress = static_cast<uint16_t>(std::min<uint32_t>(disc_->bg_progress, 0xFFFF));
  } else if (tray_open_) {
    s = sense::kNoMediumTrayOpen;
  } else if (!disc_) {
    s = sense::kNoMediumTrayClosed;
  }
  c.in.assign(kSenseLength, 0);
  make_sense(c.in.data(), s.key, s.asc, s.ascq);
  // Byte 15 marks the progress field as valid and bytes 16 and 17 hold it, in 65536ths. After one
  // poll at 10 percent the progress is 6554, sent as 19h 9Ah.
  if (c.sksv) {
    c.in[15] = 0x80;
    put16(c.in.data() + 16, c.progress);
  }
  // The flag served only to fill in the data above; it is cleared so that this command's own good
  // answer carries no progress.
  c.sksv = false;
  return sense::kGood;
}

// Request type 0 lists all features from the starting code on, type 1 only the current ones among
// them, and type 2 just the one with exactly that code. The body is filtered as it is built, and
// the header is written last, when the length is known.
Sense SimDrive::get_configuration(Command& c) {
  const uint8_t rt = c.cdb[1] & 3;
  const uint16_t start = be16(c.cdb + 2);
  if (rt == 3) return sense::kInvalidField;
  const uint16_t cur = current_profile();
  const bool loaded = cur != 0;
  const bool bd = is_bd_profile(cur), dvd = is_dvd_profile(cur);
  const SimDisc* d = loaded ? &*disc_ : nullptr;
  // With no disc loaded this kind is only a filler; each condition on kind below therefore tests d
  // first.
  const SimKind kind = d ? d->kind : SimKind::kDvdR;
  const bool random = d && d->random_access();
  std::vector<uint8_t> body;
  // Each feature in code order: (code, current, persistent, version, data).
  const auto feature = [&](uint16_t code, bool current, bool persistent, uint8_t version, std::vector<uint8_t> data) {
    // Asking for type 1 from 0020h skips everything below that code and then whatever is not
    // current. Type 2 for a code the drive lacks leaves the body empty, so the host gets a bare
    // header and still a good answer.
    if (code < start && rt != 2) return;
    if (rt == 2 && code != start) return;
    if (rt == 1 && !current) return;
    add_feature(&body, code, version, persistent, current, data);
  };
  std::vector<uint8_t> profiles;
  // Four bytes per profile, the third marking the one in use. For an empty drive cur is 0, which
  // is not in the list, so none is marked.
  for (uint16_t p : kProfiles) append(&profiles, {static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p), static_cast<uint8_t>(p == cur), 0});
  feature(0x0000, true, true, 0, profiles);
  feature(0x0001, true, true, 2, {0, 0, 0, 2, 1, 0, 0, 0});  // ATAPI; DBE
  feature(0x0002, true, true, 1, {0x02, 0, 0, 0});           // asynchronous event notification
  feature(0x0003, true, true, 0, {0x29, 0, 0, 0});           // tray, eject, lock
  // Sectors per write unit: 32 × 2048 = 64 KiB on BD and 16 × 2048 = 32 KiB on DVD.
  const uint16_t blocking = bd ? 32 : 16;
  feature(0x0010, loaded, false, 0, {0, 0, 8, 0, static_cast<uint8_t>(blocking >> 8), static_cast<uint8_t>(blocking), 1, 0});
  feature(0x001F, dvd, false, 1, {1, 0, 0, 0});
  {
    // The field holds the last address, not the number of sectors, hence the minus one; without a
    // disc it is 0.
    std::vector<uint8_t> data = be32_bytes(d ? d->capacity() - 1 : 0);
    append(&data, {0, 0, 8, 0, static_cast<uint8_t>(blocking >> 8), static_cast<uint8_t>(blocking), 1, 0});
    feature(0x0020, random, false, 1, data);
  }
  // A DVD-RW is written incrementally only in its sequential profile 0014h; in restricted
  // overwrite, 0013h, feature 002Ch is current instead.
  const bool incremental = d && (kind == SimKind::kDvdR || (kind == SimKind::kDvdRw && cur == 0x0014));
  feature(0x0021, incremental, false, 1, {0, 0x01, 0x01, 1, 16, 0, 0, 0});
  // A BD-R can be formatted only while it is still blank (disc status 0), unlike the rewritable
  // kinds, where the feature stays current.
  const bool formattable = d && (kind == SimKind::kDvdRw || kind == SimKind::kDvdPlusRw || kind == SimKind::kDvdRam ||
                                 kind == SimKind::kBdRe || (kind == SimKind::kBdR && d->disc_status() == 0));
  feature(0x0023, formattable, false, 1, {0x08, 0, 0, 0, 0, 0, 0, 0});
  feature(0x0024, d && (kind == SimKind::kBdRe || kind == SimKind::kDvdRam || (kind == SimKind::kBdR && d->formatted)),
          false, 1, {0x80, 0, 0, 0});
  feature(0x002A, d && kind == SimKind::kDvdPlusRw, false, 0, {0x01, 0x02, 0, 0});
  feature(0x002B, d && kind == SimKind::kDvdPlusR, false, 0, {0x01, 0, 0, 0});
  feature(0x002C, d && kind == SimKind::kDvdRw && cur == 0x0013, false, 0, {0x0F, 0, 0, 0});
  feature(0x002F, d && (kind == SimKind::kDvdR || kind == SimKind::kDvdRw), false, 2, {0x46, 0, 0, 0});
  feature(0x0038, d && kind == SimKind::kBdR && d->pow, false, 0, {0, 0, 0, 0});
  {
    // Class 0 of versions 1 and 2 for BD-RE, BD-R and BD-ROM.
    std::vector<uint8_t> read(4, 0);
    for (int group = 0; group < 3; ++group) append(&read, {0x00, 0x06, 0, 0, 0, 0, 0, 0});
    feature(0x0040, bd, false, 1, read);
    std::vector<uint8_t> write{0x01, 0, 0, 0};
    for (int group = 0; group < 2; ++group) append(&write, {0x00, 0x06, 0, 0, 0, 0, 0, 0});
    feature(0x0041, d && (kind == SimKind::kBdR || kind == SimKind::kBdRe), false, 1, write);
  }
  feature(0x0100, true, true, 0, {});
  feature(0x0105, true, true, 0, {0, 0, 0, 0});
  feature(0x0107, true, false, 4, {0x1F, 0, 0, 0});
  {
    std::vector<uint8_t> serial(identity_.serial.begin(), identity_.serial.end());
    // Feature data must be a multiple of four bytes long: a serial of 10 characters becomes 12,
    // one of 8 stays 8.
    serial.resize((serial.size() + 3) / 4 * 4, ' ');
    feature(0x0108, true, true, 0, serial);
  }
  c.in.assign(8, 0);
  // The length leaves out its own four bytes, so of the 8-byte header only the last four count. An
  // empty body gives 4.
  put32(c.in.data(), static_cast<uint32_t>(4 + body.size()));
  put16(c.in.data() + 6, cur);
  c.in.insert(c.in.end(), body.begin(), body.end());
  return sense::kGood;
}

// Control 1 asks for the mask of changeable bits; any other value that reaches this point gets the
// current values, so defaults and current values are the same. The mask has to agree with what
// mode_select() accepts.
std::vector<uint8_t> SimDrive::mode_page(uint8_t page, uint8_t control) {
  const bool changeable = control == 1;
  std::vector<uint8_t> p;
  switch (page) {
    case 0x01:
      p = {0x01, 0x0A, 0, 0x10, 0, 0, 0, 0, 0x10, 0, 0, 0};
      if (changeable) {
        // Bit 80h of byte 2 is the automatic write reallocation bit. It drops out of the mask when
        // the drive is set not to let it change, which is how a host finds out before trying.
        p = {0x01, 0x0A, static_cast<uint8_t>(awre_changeable_ ? 0xC0 : 0x40), 0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0};
      } else {
        p[2] = static_cast<uint8_t>((awre_ ? 0x80 : 0) | 0x40);
      }
      break;
    case 0x05:
      p = write_parameters_;
      if (changeable) {
        // The page code and length in the first two bytes are kept, since the host still has to
        // parse the page; the rest is cleared before the changeable bytes are marked.
        std::fill(p.begin() + 2, p.end(), 0);
        for (size_t i : {2, 3, 4, 5, 8, 10, 11, 12, 13}) p[i] = 0xFF;
      }
      break;
    case 0x2A: {
      const std::vector<uint32_t> speeds = write_speeds();
      // The page grows by four bytes per write speed: three speeds make 44 bytes with a length
      // byte of 42, and an empty drive 32 with 30.
      p.assign(32 + 4 * speeds.size(), 0);
      p[0] = 0x2A;
      p[1] = static_cast<uint8_t>(p.size() - 2);
      if (changeable) break;  // nothing of the page can be changed
      p[2] = 0x3B;  // reads CD-R, CD-RW, method 2, DVD-ROM, DVD-R, DVD-RAM
      p[3] = 0x37;  // writes CD-R, CD-RW, test write, DVD-R, DVD-RAM
      p[4] = 0x71;
      p[5] = 0xFF;
      p[6] = static_cast<uint8_t>(0x29 | (prevent_ ? 0x02 : 0));  // tray; eject; lock (and its state)
      put16(&p[12], kBufferKilobytes);
      // The speed chosen with SET STREAMING if there is one, else the fastest for the disc, or 0
      // when there is no disc.
      const uint32_t current = write_speed_ ? write_speed_ : speeds.empty() ? 0 : speeds.front();
      put16(&p[28], current);
      put16(&p[30], static_cast<uint32_t>(speeds.size()));
      for (size_t i = 0; i < speeds.size(); ++i) put16(&p[32 + 4 * i + 2], speeds[i]);
      break;
    }
    default: break;
  }
  return p;
}

// Page 3Fh collects every page in ascending order; a page the drive does not have matches nothing
// and ends as an invalid field. The length at the front leaves out its own two bytes, hence 6 for
// the 8-byte header.
Sense SimDrive::mode_sense(Command& c) {
  const uint8_t control = c.cdb[2] >> 6, page = c.cdb[2] & 0x3F;
  if (control == 3) return sense::kSavingNotSupported;
  std::vector<uint8_t> pages;
  for (uint8_t p : {0x01, 0x05, 0x2A}) {
    if (page != 0x3F && page != p) continue;
    const std::vector<uint8_t> one = mode_page(p, control);
    pages.insert(pages.end(), one.begin(), one.end());
  }
  if (pages.empty()) return sense::kInvalidField;
  c.in.assign(8, 0);
  put16(c.in.data(), static_cast<uint32_t>(6 + pages.size()));
  c.in.insert(c.in.end(), pages.begin(), pages.end());
  return sense::kGood;
}

// Walks the pages that follow the 8-byte header, whose own fields are not looked at. The smallest
// list accepted is 10 bytes, the header and one page's code and length.
Sense SimDrive::mode_select(Command& c) {
  const uint32_t length = be16(c.cdb + 7);
  const uint8_t* data = c.out();
  if (!(c.cdb[1] & 0x10) || !data || length < 10 || length > c.out_length()) return sense::kInvalidField;
  for (uint32_t at = 8; at + 2 <= length;) {
    const uint8_t page = data[at] & 0x3F;
    const uint32_t size = 2u + data[at + 1];
    // Checked before the page's contents are touched, so a page that claims to run past the list
    // is refused; the minimum sizes below then cover each byte that is read.
    if (at + size > length) return sense::kInvalidParameter;
    const uint8_t* p = data + at;
    switch (page) {
      case 0x01: {
        if (size < 3) return sense::kInvalidParameter;
        const bool awre = (p[2] & 0x80) != 0;
        // Only an actual change is refused. A host that reads the page, edits something else and
        // sends it all back with this bit unaltered succeeds even when the bit is fixed.
        if (awre != awre_ && !awre_changeable_) return sense::kInvalidParameter;
        awre_ = awre;
        break;
      }
      case 0x05:
        if (size < 14 || (p[2] & 0x0F) > 4) return sense::kInvalidParameter;
        // Bytes 0 and 1 stay as they are, and a short page replaces only what it brings: 14 bytes
        // overwrite 2 to 13. write_parameters_ must hold at least 52 bytes. write() later takes
        // the write type and test bit from byte 2, and closing takes the multisession bits from
        // byte 3.
        std::copy(p + 2, p + std::min<uint32_t>(size, 52), write_parameters_.begin() + 2);
        break;
      case 0x2A: break;  // nothing of it changes
      default: return sense::kInvalidParameter;
    }
    at += size;
  }
  dirty_ = true;
  return sense::kGood;
}

Sense SimDrive::read_disc_information(Command& c) {
  const uint8_t type = c.cdb[1] & 7;
  const SimDisc& d = *disc_;
  if (type == 2) {
    if (d.kind != SimKind::kBdR || !d.pow) return sense::kInvalidField;
    c.in.assign(16, 0);
    put16(c.in.data(), 14);
    c.in[2] = 0x40;  // pseudo-overwrite resources
    // Counts of what is left, each capped before the subtraction because the values are unsigned:
    // 70000 updates give 0 instead of wrapping round to a huge number.
    put32(c.in.data() + 4, 0x10000 - std::min<uint32_t>(d.pow_updates, 0x10000));
    put32(c.in.data() + 8, 4096 - std::min<uint32_t>(static_cast<uint32_t>(d.pow_map.size()), 4096));
    put32(c.in.data() + 12, 1000 - std::min<uint32_t>(d.pow_updates, 1000));
    return sense::kGood;
  }
  if (type != 0) return sense::kInvalidField;
  c.in.assign(34, 0);
  put16(c.in.data(), 32);
  // One byte packs three fields: erasable in bit 4, the last session's state in bits 2 and 3, and
  // the disc status in bits 0 and 1. Erasable with state 3 and status 2 gives 10h | 0Ch | 02h =
  // 1Eh.
  c.in[2] = static_cast<uint8_t>((d.info().erasable ? 0x10 : 0) | d.last_session_state() << 2 | d.disc_status());
  c.in[3] = 1;
  // Each number is split, low byte in 4 to 6 and high byte in 9 to 11: track 300 (012Ch) puts 2Ch
  // in byte 6 and 01h in byte 11.
  const uint16_t sessions = d.sessions(), first = d.first_track_in_last_session(), last = d.last_track();
  c.in[4] = static_cast<uint8_t>(sessions);
  c.in[5] = static_cast<uint8_t>(first);
  c.in[6] = static_cast<uint8_t>(last);
  c.in[7] = static_cast<uint8_t>(0x20 | (d.kind == SimKind::kDvdPlusRw ? d.bg_format : 0));  // unrestricted use
  c.in[9] = static_cast<uint8_t>(sessions >> 8);
  c.in[10] = static_cast<uint8_t>(first >> 8);
  c.in[11] = static_cast<uint8_t>(last >> 8);
  // A disc in the intermediate state can still grow, so its limit is the whole disc rather than
  // the part formatted so far.
  put32(c.in.data() + 20, d.intermediate ? d.full_capacity() : d.capacity());  // last possible lead-out start
  return sense::kGood;
}

Sense SimDrive::read_track_information(Command& c) {
  const SimDisc& d = *disc_;
  const uint8_t address_type = c.cdb[1] & 3;
  const uint32_t value = be32(c.cdb + 2);
  SimTrack t;
  uint16_t number = 1;
  // A disc without a track list is presented as a single track 1 in session 1 that spans its
  // capacity, and takes the separate branches below.
  bool random = d.tracks.empty();
  if (random) {
    // Address type 1 names a track, 0 a sector, and the remaining types a session. Here only track
    // 1, session 1 or a sector below the capacity can match.
    const bool ok = address_type == 1 ? value == 1 : address_type == 0 ? value < d.capacity() : value == 1;
    if (!ok) return sense::kInvalidField;
    t = SimTrack{0, d.capacity(), 0, SimTrack::State::kClosed, 1};
  } else {
    if (address_type == 1) {
      // FFh names the invisible track.
      if (value == 0xFF && d.tracks.back().state == SimTrack::State::kInvisible)
        number = static_cast<uint16_t>(d.tracks.size());
      else if (value == 0 || value > d.tracks.size())
        return sense::kInvalidField;
      else
        number = static_cast<uint16_t>(value);
    } else if (address_type == 0) {
      // track_of() gives 0 for a sector outside the tracks. Numbers count from 1, so 0 must be
      // turned away before the list is indexed with number - 1.
      number = d.track_of(value);
      if (number == 0) return sense::kInvalidField;
    } else {
      number = 0;
      // Finds the first track of the session: the loop stops as soon as number is no longer 0.
      for (size_t i = 0; i < d.tracks.size() && !number; ++i)
        if (d.tracks[i].session == value) number = static_cast<uint16_t>(i + 1);
      if (number == 0) return sense::kInvalidField;
    }
    t = d.tracks[number - 1];
  }
  c.in.assign(48, 0);
  uint8_t* b = c.in.data();
  put16(b, 46);
  b[2] = static_cast<uint8_t>(number);
  b[3] = static_cast<uint8_t>(t.session);
  b[32] = static_cast<uint8_t>(number >> 8);
  b[33] = static_cast<uint8_t>(t.session >> 8);
  b[5] = 0x05;  // data track, recorded incrementally
  const uint32_t packet = d.packet();
  if (d.damaged && number == 1) b[5] |= 0x20;
  if (random) {
    const bool unformatted = !d.formatted;
    b[6] = static_cast<uint8_t>((unformatted ? 0x40 : 0) | 0x10 | 0x01);  // fixed packets
    put32(b + 8, 0);
    put32(b + 20, packet);
    if (d.intermediate) {
      // Quick formatted: the track runs to the end of the disc, written up to the formatted end.
      b[7] = 0x01;
      // With 1,000 blocks formatted out of 10,000, the next writable address is 1000, the free
      // space 9,000 and the track size 10,000.
      put32(b + 12, d.formatted_blocks);
      put32(b + 16, d.full_capacity() - d.formatted_blocks);
      put32(b + 24, d.full_capacity());
      return sense::kGood;
    }
    put32(b + 16, unformatted ? d.capacity() : 0);
    put32(b + 24, d.capacity());
    return sense::kGood;
  }
  const bool closed = t.state == SimTrack::State::kClosed;
  // An open track filled to its end has no next writable address either, so the valid bit and the
  // address are both left at 0 for it.
  const bool nwa_valid = !closed && t.nwa < t.end();
  b[6] = static_cast<uint8_t>((t.state == SimTrack::State::kReserved ? 0x80 : 0) |
                              (!closed && t.nwa == t.start ? 0x40 : 0) | 0x20 | 0x01);
  // Bit 1 vouches for the last recorded address and bit 0 for the next writable one. Writing is
  // sequential, so the former is nwa - 1: a track from 0 with nwa at 16 reports 15, and an
  // untouched track reports neither bit 1 nor an address.
  b[7] = static_cast<uint8_t>((t.nwa > t.start ? 0x02 : 0) | (nwa_valid ? 0x01 : 0));
  put32(b + 8, t.start);
  put32(b + 12, nwa_valid ? t.nwa : 0);
  put32(b + 16, closed ? 0 : t.end() - t.nwa);
  put32(b + 24, t.size);
  put32(b + 28, t.nwa > t.start ? t.nwa - 1 : 0);
  return sense::kGood;
}

// The first descriptor describes the disc as it is and carries its type as is with the sector
// size; those after it are the formats on offer, with the type in the upper six bits.
// format_unit() shifts the type back by two. The one-byte list length allows at most 31
// descriptors.
Sense SimDrive::read_format_capacities(Command& c) {
  const std::vector<SimFormat> formats = disc_->formats();
  c.in.assign(4 + 8 * formats.size(), 0);
  c.in[3] = static_cast<uint8_t>(8 * formats.size());
  for (size_t i = 0; i < formats.size(); ++i) {
    uint8_t* e = c.in.data() + 4 + 8 * i;
    put32(e, formats[i].blocks);
    if (i == 0) {
      e[4] = formats[i].type;  // descriptor type
      put24(e + 5, kSectorSize);
    } else {
      e[4] = static_cast<uint8_t>(formats[i].type << 2);
      put24(e + 5, formats[i].parameter);
    }
  }
  return sense::kGood;
}

// Each branch fills only the payload; the shared end adds the header. Formats C0h and FFh are
// tested before the media type because they apply to DVD and BD alike.
Sense SimDrive::read_disc_structure(Command& c) {
  const SimDisc& d = *disc_;
  const uint8_t media_type = c.cdb[1] & 0x0F, format = c.cdb[7];
  const uint32_t address = be32(c.cdb + 2);
  const bool bd = d.info().bd;
  std::vector<uint8_t> data;  // what follows the 4-byte header
  // The attribute byte says how a format may be used: 40h for reading, with 80h added when SEND
  // DISC STRUCTURE takes it too. The two sendable entries must match the formats that
  // send_disc_structure() accepts.
  const auto list_entry = [&data](uint8_t code, bool sendable, uint16_t length) {
    append(&data, {code, static_cast<uint8_t>(0x40 | (sendable ? 0x80 : 0)), static_cast<uint8_t>(length >> 8),
                   static_cast<uint8_t>(length)});
  };
  if (format == 0xC0) {
    data = {d.write_protection, 0, 0, 0};
  } else if (format == 0xFF) {
    list_entry(0x00, false, bd ? 4096 : 2048);
    if (bd || d.kind == SimKind::kDvdRam) list_entry(0x08, false, 2048);
    if (bd || d.kind == SimKind::kDvdRam) list_entry(0x0A, false, 12);
    if (!bd) list_entry(0x20, false, 8);
    if (bd) list_entry(0x12, false, 0);
    if (bd) list_entry(0x30, true, 428);
    list_entry(0xC0, true, 4);
    list_entry(0xFF, false, 0);
  } else if ((media_type == 1) != bd) {
    // Media type 1 means BD, so a BD request for a DVD, or the reverse, is refused.
    return sense::kInvalidField;
  } else if (format == 0x00 && !bd) {
    data.assign(2048, 0);
    data[0] = static_cast<uint8_t>(d.info().book_type << 4 | (d.info().book_type == 2 ? 5 : 2));
    data[1] = 0x0F;  // 120 mm, no maximum rate given
    data[2] = d.info().erasable ? 0x04 : 0x02;  // one layer, recordable or rewritable
    data[3] = 0x10;
    put32(&data[4], 0x030000);
    // A DVD's data area begins at physical sector 030000h, so the last one is that plus the sector
    // count minus one.
    put32(&data[8], 0x030000 + d.full_capacity() - 1);
  } else if (format == 0x00) {
    data.assign(4096, 0);
    data[0] = 'D';
    data[1] = 'I';
    data[2] = 1;
    data[3] = 1;
    data[8] = 'B';
    data[9] = 'D';
    data[10] = d.info().erasable ? 'W' : 'R';
    data[11] = d.info().erasable ? 0x02 : 0x01;  // 120 mm, class 0, version
    data[12] = static_cast<uint8_t>(0x10 | (d.info().erasable ? 0x04 : 0x02));  // one layer
  } else if (format == 0x20 && !bd) {
    data.assign(8, 0);  // one layer: layer 0 holds the whole data area
    put32(&data[4], d.capacity());
  } else if (format == 0x08 && (bd || d.kind == SimKind::kDvdRam)) {
    data.assign(2048, 0);
    data[0] = bd ? 'D' : 0x0A;
    data[1] = bd ? 'S' : 0x0A;
    if (bd && d.formatted) {
      // The sectors lost to formatting are counted in 32-sector clusters. The outer area takes the
      // rest of the halving, so the two add up even for odd counts: 5 clusters split into 2 and 3.
      const uint32_t spare = (d.full_capacity() - d.capacity()) / 32;  // clusters
      put32(&data[40], spare / 2);           // inner spare area of layer 0
      put32(&data[44], spare - spare / 2);   // outer spare area
    }
  } else if (format == 0x0A && (bd || d.kind == SimKind::kDvdRam)) {
    data.assign(12, 0);
    const uint32_t spare = d.formatted ? (d.full_capacity() - d.capacity()) / (bd ? 32 : 16) : 0;
    // Capped at the spare total, since more defects than spare blocks would otherwise make the
    // free count below wrap round.
    const uint32_t used = std::min<uint32_t>(static_cast<uint32_t>(d.defects.size()), spare);
    put32(&data[4], spare - used);
    put32(&data[8], spare);
  } else if (format == 0x12 && bd) {
    // The whole list is given at address 0: a 64-byte head and 8 bytes per defect, so three
    // defects make 88 bytes. Any other address gets the 4-byte header with no payload.
    if (address == 0) {
      data.assign(64, 0);
      data[0] = 'D';
      data[1] = 'L';
      put32(&data[12], static_cast<uint32_t>(d.defects.size()));
      for (const auto& [w1, w2] : d.defects) {
        const std::vector<uint8_t> a = be32_bytes(w1), b2 = be32_bytes(w2);
        data.insert(data.end(), a.begin(), a.end());
        data.insert(data.end(), b2.begin(), b2.end());
      }
    }
  } else if (format == 0x30 && bd) {
    if (address != 0x44575000 || d.dwp_pac.size() < 4) return sense::kInvalidField;  // only the DWP PAC
    // The stored copy still has the 4-byte header it was sent with. Leaving it out gives 432 - 4 =
    // 428 bytes, the length announced in the format list.
    data.assign(d.dwp_pac.begin() + 4, d.dwp_pac.end());
  } else {
    return sense::kInvalidField;
  }
  c.in.assign(4, 0);
  // Counts the payload and the two header bytes that follow the length field, but not the field
  // itself.
  put16(c.in.data(), static_cast<uint32_t>(data.size() + 2));
  c.in.insert(c.in.end(), data.begin(), data.end());
  return sense::kGood;
}

// The host's data starts with a 4-byte header, so the contents begin at byte 4. Each format checks
// its own minimum before reading further: 8 bytes for write protection, 432 for the BD block,
// which is kept header and all for read_disc_structure() to return.
Sense SimDrive::send_disc_structure(Command& c) {
  const uint8_t format = c.cdb[7];
  const uint32_t length = be16(c.cdb + 8);
  const uint8_t* data = c.out();
  if (!data || length > c.out_length() || length < 4) return sense::kInvalidField;
  if (format == 0xC0) {
    if (length < 8) return sense::kInvalidParameter;
    disc_->write_protection = data[4] & 0x0F;
  } else if (format == 0x30 && disc_->info().bd) {
    if (length < 432 || std::memcmp(data + 4, "DWP", 3) != 0) return sense::kInvalidParameter;
    disc_->dwp_pac.assign(data, data + 432);
  } else {
    return sense::kInvalidField;
  }
  dirty_ = true;
  return sense::kGood;
}

Sense SimDrive::get_performance(Command& c) {
  const uint8_t data_type = c.cdb[1] & 0x1F, type = c.cdb[10];
  const uint16_t most = be16(c.cdb + 8);
  const std::vector<uint32_t> speeds = write_speeds();
  const uint32_t end = disc_->capacity() - 1;
  c.in.assign(8, 0);
  if (type == 0) {
    const bool write = (data_type & 0x04) != 0;
    c.in[4] = static_cast<uint8_t>(write ? 0x02 : 0);
    const uint32_t speed = write ? (write_speed_ ? write_speed_ : speeds.front())
                                 : (disc_->info().bd ? kBdReadSpeed : kDvdReadSpeed);
    // A single descriptor covers the disc from sector 0 to its end at a constant speed; a host
    // that allows no descriptors gets the 8-byte header only.
    if (most > 0) {
      c.in.resize(24, 0);
      put32(&c.in[12], speed);
      put32(&c.in[16], end);
      put32(&c.in[20], speed);
    }
  } else if (type == 3) {
    // One 16-byte descriptor per write speed, up to the number the host allows: with three speeds
    // and room for two, the answer is 8 + 32 = 40 bytes and its length field holds 36.
    for (size_t i = 0; i < speeds.size() && i < most; ++i) {
      const size_t at = c.in.size();
      c.in.resize(at + 16, 0);
      put32(&c.in[at + 4], end);
      put32(&c.in[at + 8], disc_->info().bd ? kBdReadSpeed : kDvdReadSpeed);
      put32(&c.in[at + 12], speeds[i]);
    }
  } else {
    return sense::kInvalidField;
  }
  put32(c.in.data(), static_cast<uint32_t>(c.in.size() - 4));
  return sense::kGood;
}

Sense SimDrive::set_streaming(Command& c) {
  const uint8_t* data = c.out();
  if (c.cdb[8] != 0 || be16(c.cdb + 9) != 28 || !data || c.out_length() < 28) return sense::kInvalidField;
  const uint32_t size = be32(data + 20), time = be32(data + 24);
  if (time == 0) return sense::kInvalidParameter;
  // Size is in kilobytes and time in milliseconds, so 8990 in 1000 gives 8990 per second. The
  // product is taken in 64 bits because sizes above 4,294,967 would overflow 32. A result of 0
  // puts the drive back to the fastest speed.
  write_speed_ = static_cast<uint32_t>(static_cast<uint64_t>(size) * 1000 / time);
  dirty_ = true;
  return sense::kGood;
}

Sense SimDrive::event_status(Command& c) {
  if (!(c.cdb[1] & 1)) return sense::kInvalidField;  // polled only
  const uint16_t length = be16(c.cdb + 7);
  (void)length;
  // Only the media class is reported. A request without its bit gets an empty answer that names
  // the class supported, and a waiting media event is kept for later.
  if (!(c.cdb[4] & 0x10)) {
    c.in = {0, 2, 0x80, 0x10};  // no event of the classes asked for; media events supported
    return sense::kGood;
  }
  const bool present = disc_.has_value() && !tray_open_;
  c.in = {0, 6, 0x04, 0x10, static_cast<uint8_t>(media_event_ & 0x0F),
          static_cast<uint8_t>((present ? 0x02 : 0) | (tray_open_ ? 0x01 : 0)), 0, 0};
  // An event is handed out once; the next poll shows event 0 with the tray and disc bits still up
  // to date.
  if (media_event_) {
    media_event_ = 0;
    dirty_ = true;
  }
  return sense::kGood;
}

Sense SimDrive::mechanism_status(Command& c) {
  c.in.assign(8, 0);
  c.in[1] = tray_open_ ? 0x10 : 0;  // door open
  return sense::kGood;
}

Sense SimDrive::start_stop(Command& c) {
  // This command does not pass the gate, so it has to turn itself away here: moving the tray would
  // take the disc from under the running operation. The progress is reported but not moved on.
  if (long_op_ != LongOp::kNone) {
    c.sksv = true;
    c.progress = static_cast<uint16_t>(std::min<uint32_t>(long_op_progress_, 0xFFFF));
    return long_op_sense_;
  }
  // Bit 1 asks for the tray to move and bit 0 gives the direction: 2 opens it and 3 closes it. The
  // removal lock is looked at only for opening.
  switch (c.cdb[4] & 3) {
    case 2:
      if (prevent_) return sense::kRemovalPrevented;
      tray_locked(true);
      break;
    case 3: tray_locked(false); break;
    default: break;  // spin up or down
  }
  return sense::kGood;
}

// Needs a parameter list with a 4-byte header and one 8-byte format descriptor. The request is
// tried on a copy first, so a refused format leaves the disc as it was, and an immediate one
// leaves it so until the polls are through.
Sense SimDrive::format_unit(Command& c) {
  const uint8_t* data = c.out();
  if ((c.cdb[1] & 0x17) != 0x11 || !data || c.out_length() < 12) return sense::kInvalidField;
  if (disc_->write_protected()) return sense::kWriteProtected;
  const bool immediate = (data[1] & 0x02) != 0;
  const uint32_t blocks = be32(data + 4);
  // Undoes the shift in the descriptors from READ FORMAT CAPACITIES, so a host can send one of
  // them back: 98h >> 2 = 26h.
  const uint8_t type = data[8] >> 2;
  SimDisc trial = *disc_;
  if (const Sense s = trial.format(type, blocks); !s.ok()) return s;
  if (type == 0x26) {
    *disc_ = trial;  // the background format runs on while the disc is used
  } else if (immediate) {
    // Type and size are stored rather than the trial copy; finish_long_op() runs the same format
    // again on the real disc.
    start_long_op(LongOp::kFormat, sense::kFormatInProgress, type, blocks);
  } else {
    *disc_ = trial;
    if (type != kQuickGrow) erase_image_locked();
  }
  dirty_ = true;
  return sense::kGood;
}

Sense SimDrive::blank(Command& c) {
  const uint8_t type = c.cdb[1] & 7;
  // The copy shows whether this kind of blanking is allowed before anything is erased. In the
  // immediate case it is thrown away, and the blanking is repeated when the operation ends.
  SimDisc trial = *disc_;
  if (const Sense s = trial.blank_disc(type); !s.ok()) return s;
  if (c.cdb[1] & 0x10) {
    start_long_op(LongOp::kBlank, sense::kOperationInProgress, type, 0);
  } else {
    *disc_ = trial;
    erase_image_locked();
  }
  dirty_ = true;
  return sense::kGood;
}

Sense SimDrive::close_track_session(Command& c) {
  const uint8_t function = c.cdb[2] & 7;
  const uint16_t number = be16(c.cdb + 4);
  // Checked before either path, because close_apply() may run many polls later, when there is no
  // command left to carry an error.
  if (const Sense s = disc_->close_check(function, number); !s.ok()) return s;
  if (c.cdb[1] & 1) {
    start_long_op(LongOp::kClose, sense::kOperationInProgress, function, 0);
    // start_long_op() has no argument for the track number, so it goes in separately;
    // finish_long_op() reads it from here.
    long_op_c_ = number;
  } else {
    disc_->close_apply(function, number, (write_parameters_[3] >> 6) == 3);
  }
  dirty_ = true;
  return sense::kGood;
}

Sense SimDrive::reserve_track(Command& c) {
  // Bit 0 of byte 1 chooses between two layouts of the command: an end address in bytes 2 to 5, or
  // a size in bytes 5 to 8.
  const Sense s = (c.cdb[1] & 1) ? disc_->reserve_at(be32(c.cdb + 2)) : disc_->reserve_by_size(be32(c.cdb + 5));
  if (s.ok()) dirty_ = true;
  return s;
}

Sense SimDrive::read(Command& c) {
  const uint32_t lba = be32(c.cdb + 2), count = be16(c.cdb + 7);
  // The transfer length must match the sector count exactly, so the copy below cannot run past the
  // caller's buffer. A count of zero with length zero is allowed and needs no buffer.
  if (static_cast<uint64_t>(count) * kSectorSize != c.request.length ||
      (count && (!c.request.buffer || c.request.direction != DataDirection::kFromDevice)))
    return sense::kInvalidField;
  std::vector<SimDisc::Placement> placement;
  if (const Sense s = disc_->check_read(lba, count, &placement); !s.ok()) return s;
  uint8_t* out = static_cast<uint8_t*>(c.request.buffer);
  // Neighbouring sectors may lie in different places in the image, so each run is read on its own.
  // Its place in the buffer comes from the logical address, its place in the file from the
  // physical one.
  for (const SimDisc::Placement& p : placement) {
    const size_t bytes = static_cast<size_t>(p.count) * kSectorSize;
    uint8_t* at = out + static_cast<size_t>(p.lba - lba) * kSectorSize;
    const ssize_t got = pread(image_fd_, at, bytes, static_cast<off_t>(p.phys) * kSectorSize);
    if (got < 0) return Sense{0x3, 0x11, 0x00};  // unrecovered read error
    // The image may end before the sectors asked for; the rest reads as zeros. Of 8192 bytes
    // wanted with 4096 left in the file, the second half is cleared, so no old buffer contents
    // pass for disc data.
    if (static_cast<size_t>(got) < bytes) std::memset(at + got, 0, bytes - static_cast<size_t>(got));
  }
  c.direct = true;
  c.realized = c.request.length;
  return sense::kGood;
}

Sense SimDrive::write(Command& c) {
  const bool twelve = c.op == opcode::kWrite12;
  const uint32_t lba = be32(c.cdb + 2), count = twelve ? be32(c.cdb + 6) : be16(c.cdb + 7);
  // The product needs 64 bits: a WRITE(12) of 2,097,152 sectors would come to exactly 0 in 32 bits
  // and match an empty transfer.
  if (static_cast<uint64_t>(count) * kSectorSize != c.request.length || (count && !c.out())) return sense::kInvalidField;
  std::vector<SimDisc::Placement> placement;
  if (const Sense s = disc_->check_write(lba, count, &placement); !s.ok()) return s;
  // A test write passes all the checks but stores nothing and leaves the track's next writable
  // address where it was. The bit has no effect on random-access discs.
  const bool test_write = (write_parameters_[2] & 0x10) != 0 && !disc_->random_access();
  if (!test_write) {
    for (const SimDisc::Placement& p : placement) {
      const size_t bytes = static_cast<size_t>(p.count) * kSectorSize;
      const uint8_t* from = c.out() + static_cast<size_t>(p.lba - lba) * kSectorSize;
      if (pwrite(image_fd_, from, bytes, static_cast<off_t>(p.phys) * kSectorSize) != static_cast<ssize_t>(bytes))
        return Sense{0x3, 0x0C, 0x00};  // write error
    }
    // Done only after every run is in the image, so a failed write does not move the track on.
    disc_->write_done(lba, count, placement);
  }
  dirty_ = true;
  c.realized = c.request.length;
  c.direct = true;
  // Session at once: the reserved track written to its end is followed by the lead-out, which
  // closes the disc.
  const uint16_t n = disc_->track_of(lba);
  const bool sao = (write_parameters_[2] & 0x0F) == 2 &&
                   (disc_->kind == SimKind::kDvdR || (disc_->kind == SimKind::kDvdRw && disc_->profile == 0x0014));
  // n is 0 when the sector belongs to no track, so it is tested before indexing. A reserved track
  // of 1,000 sectors from 0 gets here when nwa reaches 1000. This WRITE still answers good; later
  // commands that need the medium see the long write until TEST UNIT READY polls complete it.
  if (!test_write && sao && n && disc_->tracks[n - 1].state == SimTrack::State::kReserved &&
      disc_->tracks[n - 1].nwa == disc_->tracks[n - 1].end())
    start_long_op(LongOp::kLeadOut, sense::kLongWriteInProgress, 0, 0);
  return sense::kGood;
}

}  // namespace quarn::scsi
