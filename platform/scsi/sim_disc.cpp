/*
 * Keeps the state of one optical disc and decides how it may be formatted, written, read and
 * closed. Changes come in two steps: check_write() produces the placement that write_done()
 * commits, and close_check() must pass before close_apply(), which repeats none of its tests.
 * Sequential media are ruled by the next writable address of their tracks, random-access media by
 * the formatted block count, and an empty track list sends the status methods to the format flags.
 * to_json() and from_json() carry the state between runs, loading on top of a blank disc so that
 * absent members keep its defaults. Nothing here locks, so threads sharing a disc must be
 * serialized by the caller.
 */
#include "platform/scsi/sim_disc.h"

#ifndef PICOJSON_USE_INT64
#define PICOJSON_USE_INT64
#endif
#include <picojson.h>

#include <algorithm>

namespace quarn::scsi {

namespace {

// The names are also the "kind" strings of saved states: changing one makes from_json() refuse
// discs saved under it. kind_info() falls back to the first row for a kind that is not listed.
constexpr SimKindInfo kKinds[] = {
    {SimKind::kDvdR, "dvd-r", 0x0011, 2298496, false, false, 2},
    {SimKind::kDvdRw, "dvd-rw", 0x0014, 2298496, false, true, 3},
    {SimKind::kDvdPlusR, "dvd+r", 0x001B, 2295104, false, false, 10},
    {SimKind::kDvdPlusRw, "dvd+rw", 0x001A, 2295104, false, true, 9},
    {SimKind::kDvdRam, "dvd-ram", 0x0012, 2236704, false, true, 1},
    {SimKind::kBdR, "bd-r", 0x0041, 12219392, true, false, 0},
    {SimKind::kBdRe, "bd-re", 0x0043, 12219392, true, true, 0},
};

// The BD formats with spare areas: a large, the default and a small spare area.
constexpr uint32_t kBdSpareLarge = 11564032;
constexpr uint32_t kBdSpareDefault = 11826176;
constexpr uint32_t kBdSpareSmall = 12088320;

// 17 in units of 16 gives 32, and 32 stays 32. A value within unit - 1 of 2^32 wraps and comes out
// as 0, which reserve_by_size() refuses together with a real 0.
uint32_t round_up(uint32_t value, uint32_t unit) { return (value + unit - 1) / unit * unit; }

const char* state_name(SimTrack::State s) {
  switch (s) {
    case SimTrack::State::kInvisible: return "invisible";
    case SimTrack::State::kReserved: return "reserved";
    case SimTrack::State::kClosed: return "closed";
  }
  return "invisible";
}

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Accepts just what hex() writes: an even number of digits, lower case. On a bad digit out already
// holds the bytes before it, so the caller must drop it on false.
bool unhex(const std::string& text, std::vector<uint8_t>* out) {
  if (text.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const auto v = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    const int hi = v(text[i]), lo = v(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

// Stores an int64_t rather than a double, which is the type read_u32() and from_json() test for.
picojson::value num(int64_t v) { return picojson::value(v); }

// Reads an unsigned member of an object; false when it is there but not a number in range.
bool read_u32(const picojson::object& o, const char* key, uint32_t* out) {
  const auto it = o.find(key);
  // An absent key counts as success and leaves *out alone, so the caller's preset is the default.
  if (it == o.end()) return true;
  if (!it->second.is<int64_t>()) return false;
  const int64_t v = it->second.get<int64_t>();
  if (v < 0 || v > 0xFFFFFFFFll) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool read_bool(const picojson::object& o, const char* key, bool* out) {
  const auto it = o.find(key);
  if (it == o.end()) return true;
  if (!it->second.is<bool>()) return false;
  *out = it->second.get<bool>();
  return true;
}

}  // namespace

const SimKindInfo& kind_info(SimKind kind) {
  for (const SimKindInfo& k : kKinds)
    if (k.kind == kind) return k;
  return kKinds[0];
}

std::optional<SimKind> kind_from_name(const std::string& name) {
  for (const SimKindInfo& k : kKinds)
    if (name == k.name) return k.kind;
  return std::nullopt;
}

SimDisc SimDisc::blank(SimKind kind, uint32_t sectors) {
  SimDisc d;
  d.kind = kind;
  d.profile = kind_info(kind).blank_profile;
  // A size at or above the kind's capacity is dropped and sectors stays 0, which full_capacity()
  // takes as the kind's own. This has to come before cap is read.
  if (sectors != 0 && sectors < kind_info(kind).capacity) d.sectors = sectors;
  const uint32_t cap = d.full_capacity();
  switch (kind) {
    case SimKind::kDvdRam:
      d.formatted = true;  // DVD-RAM comes formatted
      d.formatted_blocks = cap;
      break;
    case SimKind::kDvdPlusRw:
    case SimKind::kBdRe:
      break;  // unformatted until FORMAT UNIT
    default:
      // Sequential kinds start with one empty invisible track over the whole disc, its next
      // writable address at its start, in session 1.
      d.tracks.push_back(SimTrack{0, cap, 0, SimTrack::State::kInvisible, 1});
      break;
  }
  return d;
}

void SimDisc::format_as_image(uint32_t blocks) {
  blocks = std::min(blocks, full_capacity());
  switch (kind) {
    case SimKind::kDvdRw:
      // For a DVD-RW this profile is what turns random_access() on. The tracks must go too,
      // because the status methods look at the format flags only when there are none.
      profile = 0x0013;
      tracks.clear();
      break;
    case SimKind::kBdRe:
    case SimKind::kDvdPlusRw:
    case SimKind::kDvdRam: break;
    // Write-once kinds leave before any member has changed.
    default: return;
  }
  formatted = true;
  format_type = 0;
  formatted_blocks = blocks;
}

bool SimDisc::random_access() const {
  switch (kind) {
    case SimKind::kDvdRam: return true;
    case SimKind::kDvdPlusRw:
    case SimKind::kBdRe: return formatted;
    // A DVD-RW can be either: sequential under its blank profile 0x0014, overwritable under
    // 0x0013.
    case SimKind::kDvdRw: return profile == 0x0013;
    default: return false;
  }
}

uint32_t SimDisc::capacity() const { return formatted ? formatted_blocks : full_capacity(); }

uint8_t SimDisc::disc_status() const {
  // Without tracks the format decides: 0 unformatted, 1 while a quick-formatted disc can still
  // grow, 2 otherwise.
  if (tracks.empty()) return formatted ? (intermediate ? 1 : 2) : 0;
  if (finalized) return 2;
  if (closed_sessions > 0) return 1;
  // A reservation is enough to end the blank state, even with nothing recorded in it.
  for (const SimTrack& t : tracks)
    if (t.state != SimTrack::State::kInvisible || t.nwa != t.start) return 1;
  return 0;
}

// Looks at the tracks of the last session alone, so it can differ from disc_status(): with session
// 1 closed and session 2 still empty, the disc is incomplete (1) but its last session is empty
// (0).
uint8_t SimDisc::last_session_state() const {
  if (tracks.empty()) return formatted ? (intermediate ? 1 : 3) : 0;
  if (finalized) return 3;
  const uint16_t last = tracks.back().session;
  for (const SimTrack& t : tracks)
    if (t.session == last && (t.state != SimTrack::State::kInvisible || t.nwa != t.start)) return 1;
  return 0;
}

uint16_t SimDisc::sessions() const {
  if (tracks.empty()) return 1;
  return tracks.back().session;
}

uint16_t SimDisc::first_track_in_last_session() const {
  // Track numbers are 1-based: tracks in sessions 1, 1, 2 give 3.
  for (size_t i = 0; i < tracks.size(); ++i)
    if (tracks[i].session == sessions()) return static_cast<uint16_t>(i + 1);
  return 1;
}

uint16_t SimDisc::last_track() const { return tracks.empty() ? 1 : static_cast<uint16_t>(tracks.size()); }

bool SimDisc::write_protected() const {
  if (write_protection & 0x0F) return true;
  // The byte read is at index 392, so a PAC needs at least 393 bytes to count; an absent or
  // shorter one protects nothing.
  return dwp_pac.size() > 4 + 388 && (dwp_pac[4 + 388] & 0x07) != 0;
}

std::vector<SimFormat> SimDisc::formats() const {
  const uint32_t cap = full_capacity();
  // The user blocks of a BD formatted with the spare area that the whole disc gives up for
  // `full_blocks`: on a disc of a smaller declared capacity the same share of it, in whole
  // 32-sector clusters (the whole disc's counts would pass its end).
  const uint32_t whole = kind_info(kind).capacity;
  // On a BD of 6109696 sectors, half the full size, the default format gives up 393216 / 2 =
  // 196608 sectors and leaves 5913088. The spare is rounded up and the user blocks down, so their
  // sum cannot pass cap. The product needs 64 bits.
  auto bd_user_blocks = [&](uint32_t full_blocks) -> uint32_t {
    if (cap >= whole) return full_blocks;
    const uint64_t spare = (uint64_t{whole - full_blocks} * cap + whole - 1) / whole;
    return static_cast<uint32_t>((cap - spare) / 32 * 32);
  };
  const uint8_t current = formatted ? 2 : 1;
  // The type of this first entry is a descriptor type, not a format type, which is why format()
  // searches from index 1. In the intermediate state it shows the full capacity the disc can grow
  // to, not the size reached so far.
  std::vector<SimFormat> out{{current, intermediate ? cap : capacity(), 0}};
  switch (kind) {
    case SimKind::kDvdR:
    case SimKind::kDvdPlusR:
      // These kinds offer no format, so the recorded state picks the descriptor type instead of
      // the formatted flag.
      out[0].type = disc_status() == 0 ? 1 : 2;
      break;
    case SimKind::kDvdRw:
      out.push_back({0x00, cap, 16});
      out.push_back({0x15, cap, 16});
      // Growing needs an already formatted disc, so this type is offered only in restricted
      // overwrite.
      if (profile == 0x0013) out.push_back({0x13, cap, 16});
      break;
    case SimKind::kDvdPlusRw:
      out.push_back({0x26, cap, 0});
      break;
    case SimKind::kDvdRam:
      out.push_back({0x00, cap, 0});
      break;
    case SimKind::kBdRe:
      out.push_back({0x00, bd_user_blocks(kBdSpareDefault), (cap - bd_user_blocks(kBdSpareDefault)) / 2});
      // One format type appears with three sizes. format() accepts any block count up to the
      // largest of them, 12088320 on a full-size disc.
      for (uint32_t full : {kBdSpareLarge, kBdSpareDefault, kBdSpareSmall})
        out.push_back({0x30, bd_user_blocks(full), (cap - bd_user_blocks(full)) / 2});
      out.push_back({0x31, cap, 0});
      break;
    case SimKind::kBdR:
      if (disc_status() != 0) break;  // a recorded BD-R cannot be formatted
      out.push_back({0x00, bd_user_blocks(kBdSpareDefault), (cap - bd_user_blocks(kBdSpareDefault)) / 2});
      for (uint32_t full : {kBdSpareLarge, kBdSpareDefault, kBdSpareSmall})
        out.push_back({0x32, bd_user_blocks(full), (cap - bd_user_blocks(full)) / 2});
      break;
  }
  return out;
}

// Accepts only what formats() offers at this moment, so the rules on which disc takes which format
// live there. A type that is not offered leaves most at 0 and is refused before anything changes;
// a block count of 0 asks for the largest size.
Sense SimDisc::format(uint8_t type, uint32_t blocks) {
  const std::vector<SimFormat> offered = formats();
  uint32_t most = 0;
  for (size_t i = 1; i < offered.size(); ++i)
    if (offered[i].type == type) most = std::max(most, offered[i].blocks);
  if (most == 0 || blocks > most) return sense::kInvalidParameter;
  if (blocks == 0) blocks = most;
  format_type = type;
  switch (kind) {
    case SimKind::kDvdPlusRw:
      // A DVD+RW is always formatted whole: the descriptor's block count sizes nothing.
      formatted = true;
      formatted_blocks = most;
      bg_format = 2;  // the background format runs on while the disc is used
      bg_progress = 0;
      break;
    case SimKind::kDvdRw:
      if (type == 0x13) {
        // Quick grow: what is written stays, and the disc takes appended writes again.
        intermediate = formatted_blocks < full_capacity();
        break;
      }
      *this = SimDisc::blank(kind, sectors).keeping_damage(damaged);
      // The assignment above rebuilt the disc as blank, keeping only its kind, size and damage
      // flag. It also brought back profile 0x0014, an invisible track and format_type 0, so these
      // lines must follow it, and format_type is set a second time.
      profile = 0x0013;  // restricted overwrite
      tracks.clear();
      formatted = true;
      formatted_blocks = blocks;
      format_type = type;
      // A quick format to 1000 blocks leaves the disc open to growth; one to the full capacity has
      // nothing left to grow into.
      intermediate = type == 0x15 && blocks < full_capacity();
      break;
    case SimKind::kBdR:
      formatted = true;
      formatted_blocks = blocks;
      pow = type == 0x32;
      // The single track ends at the formatted size, keeping appended writes out of the spare
      // area. No recording is lost, since formats() offers a BD-R these types only while it is
      // blank.
      tracks = {SimTrack{0, blocks, 0, SimTrack::State::kInvisible, 1}};
      break;
    // BD-RE and DVD-RAM end up here. DVD-R and DVD+R do not: with just one entry from formats(),
    // most stays 0 for them.
    default:
      formatted = true;
      formatted_blocks = blocks;
      break;
  }
  return sense::kGood;
}

bool SimDisc::advance_background_format(uint32_t step) {
  if (bg_format != 2) return false;
  // True is returned only by the step that completes the format: two steps of 40000 reach 80000,
  // past 65536, and the second reports it. Later calls find bg_format at 3 and return false.
  bg_progress += step;
  if (bg_progress < 65536) return false;
  bg_progress = 0;
  bg_format = 3;
  return true;
}

// Puts a DVD-RW back into sequential recording, also from restricted overwrite: profile 0x0014 and
// one empty track. Size and damage flag are kept, everything else is reset.
Sense SimDisc::blank_disc(uint8_t blank_type) {
  if (kind != SimKind::kDvdRw) return sense::kIncompatibleFormat;
  if (blank_type > 1) return sense::kInvalidField;  // full and minimal blanking only
  *this = SimDisc::blank(kind, sectors).keeping_damage(damaged);
  return sense::kGood;
}

Sense SimDisc::reserve_by_size(uint32_t size) {
  if (tracks.empty() || tracks.back().state != SimTrack::State::kInvisible) return sense::kIncompatibleFormat;
  SimTrack& t = tracks.back();
  size = round_up(size, packet());
  // The reservation must start on an unwritten track and leave at least one sector for the
  // invisible track behind it. Rounding comes first: on a DVD a request for 100 sectors is tested
  // as 112.
  if (size == 0 || t.nwa != t.start || size >= t.size) return sense::kInvalidField;
  // Built before t.size changes, since it needs the old size. The push_back comes last because it
  // may move the vector's storage and leave t dangling.
  SimTrack next{t.start + size, t.size - size, t.start + size, SimTrack::State::kInvisible, t.session};
  t.size = size;
  t.state = SimTrack::State::kReserved;
  tracks.push_back(next);
  return sense::kGood;
}

Sense SimDisc::reserve_at(uint32_t lba) {
  if (tracks.empty() || tracks.back().state != SimTrack::State::kInvisible) return sense::kIncompatibleFormat;
  SimTrack& t = tracks.back();
  // Unlike reserve_by_size(), this may split a track that is partly written, but not below its
  // next writable address. Splitting an empty track of 2298496 sectors at 1000 reserves sectors 0
  // to 999 and leaves an invisible track of 2297496. The address is not rounded to a packet.
  if (lba <= t.start || lba < t.nwa || lba >= t.end()) return sense::kInvalidField;
  SimTrack next{lba, t.end() - lba, lba, SimTrack::State::kInvisible, t.session};
  t.size = lba - t.start;
  t.state = SimTrack::State::kReserved;
  tracks.push_back(next);
  return sense::kGood;
}

Sense SimDisc::close_check(uint8_t function, uint16_t number) const {
  if (random_access() || tracks.empty()) {
    // Nothing to close on overwritable media; a DVD+RW stops its background format.
    return function == 1 || function == 2 || function == 3 ? sense::kGood : sense::kInvalidField;
  }
  if (finalized) return sense::kIncompatibleFormat;
  switch (function) {
    case 1: {
      if (number == 0 || number > tracks.size()) return sense::kInvalidField;
      const SimTrack& t = tracks[number - 1];
      if (t.state == SimTrack::State::kClosed) return sense::kInvalidField;
      // An empty invisible track has nothing to close. An empty reserved one passes, because
      // close_apply() counts it as padded to its end.
      if (t.state == SimTrack::State::kInvisible && t.nwa == t.start) return sense::kInvalidField;
      return sense::kGood;
    }
    case 2:
    case 3:
    case 5:
    case 6:
      // A disc with a reservation but no data already has status 1 and passes.
      return disc_status() == 0 ? sense::kInvalidField : sense::kGood;
    default:
      return sense::kInvalidField;
  }
}

// Call only after close_check() returned good for the same function and number: the number is used
// as an index unchecked, and a blank disc would leave no track for tracks.back() further down.
void SimDisc::close_apply(uint8_t function, uint16_t number, bool multisession) {
  if (random_access() || tracks.empty()) {
    // Closing a single track (function 1) leaves a running background format alone; other
    // functions mark it stopped.
    if (kind == SimKind::kDvdPlusRw && bg_format == 2 && function != 1) bg_format = 1;
    // Closing the session completes a quick-formatted DVD-RW at its written size, unless its
    // track is damaged.
    if (intermediate && function != 1 && !damaged) intermediate = false;
    return;
  }
  const auto close_track = [this](size_t i) {
    SimTrack& t = tracks[i];
    if (t.state == SimTrack::State::kReserved) {
      t.state = SimTrack::State::kClosed;
      t.nwa = t.end();  // the drive pads the rest of a closed reserved track
    } else if (t.state == SimTrack::State::kInvisible && t.nwa != t.start) {
      // The old end is kept because shrinking the track changes end(). A track of 1000 sectors
      // from 0 with 300 recorded closes as 0 to 299, and a new invisible track takes 300 to 999; a
      // full track leaves none. t must not be used after the push_back.
      const uint32_t end = t.end();
      t.size = t.recorded();
      t.state = SimTrack::State::kClosed;
      if (end > t.end()) tracks.push_back(SimTrack{t.end(), end - t.end(), t.end(), SimTrack::State::kInvisible, t.session});
    }
  };
  if (function == 1) {
    close_track(number - 1);
    return;
  }
  // Goes by index and re-reads the size, as close_track() can append while this runs. The track it
  // appends is empty and invisible, so its own turn changes nothing.
  for (size_t i = 0; i < tracks.size(); ++i)
    if (tracks[i].state != SimTrack::State::kClosed) close_track(i);
  // An empty invisible track is what remains of the disc after the session.
  uint32_t free_start = 0, free_end = 0;
  if (tracks.back().state == SimTrack::State::kInvisible) {
    free_start = tracks.back().start;
    free_end = tracks.back().end();
    tracks.pop_back();
  }
  // Only function 2 can leave the disc appendable, and on a DVD+R it does so without the
  // multisession flag. The others finalize, and so does function 2 when no free sectors remain.
  const bool keep_open = function == 2 && (multisession || kind == SimKind::kDvdPlusR);
  ++closed_sessions;
  if (keep_open && free_end > free_start) {
    const uint16_t session = static_cast<uint16_t>(tracks.back().session + 1);
    tracks.push_back(SimTrack{free_start, free_end - free_start, free_start, SimTrack::State::kInvisible, session});
  } else {
    finalized = true;
  }
}

// Returns 0 when no track covers lba, so callers must test for it before indexing with the number
// minus 1.
uint16_t SimDisc::track_of(uint32_t lba) const {
  for (size_t i = 0; i < tracks.size(); ++i)
    if (lba >= tracks[i].start && lba < tracks[i].end()) return static_cast<uint16_t>(i + 1);
  return 0;
}

Sense SimDisc::check_write(uint32_t lba, uint32_t count, std::vector<Placement>* placement) const {
  placement->clear();
  if (write_protected()) return sense::kWriteProtected;
  if ((kind == SimKind::kBdRe || kind == SimKind::kDvdPlusRw) && !formatted) return sense::kNotFormatted;
  // The sum is taken in 64 bits, so a huge lba cannot wrap to a small end and pass. Later 32-bit
  // sums rely on this bound.
  if (static_cast<uint64_t>(lba) + count > (intermediate ? full_capacity() : capacity())) return sense::kLbaOutOfRange;
  if (random_access()) {
    // In the intermediate state a write may overwrite the formatted area or append at its end.
    if (intermediate && lba > formatted_blocks) return sense::kInvalidWriteAddress;
    placement->push_back({lba, lba, count});
    return sense::kGood;
  }
  const uint16_t n = track_of(lba);
  if (n == 0) return sense::kInvalidWriteAddress;
  const SimTrack& t = tracks[n - 1];
  // Comes before the pseudo-overwrite case, so a closed track refuses overwrites as well as
  // appends.
  if (t.state == SimTrack::State::kClosed) return sense::kInvalidWriteAddress;
  // Sequential recording takes new data only at the exact next writable address, and it must fit
  // in the track.
  if (lba == t.nwa) {
    if (lba + count > t.end()) return sense::kInvalidWriteAddress;
    placement->push_back({lba, lba, count});
    return sense::kGood;
  }
  // All the sectors must already be recorded; a range that straddles the next writable address is
  // refused. With nwa at 1000, rewriting 32 sectors at 100 gives the placement {100, 1000, 32}.
  if (pow && lba < t.nwa && lba + count <= t.nwa) {
    // Pseudo-overwrite: the new data goes to the next writable address of the track, or of
    // the open track at the end of the disc, and the map sends reads there.
    const SimTrack* dest = t.nwa + count <= t.end() ? &t : nullptr;
    if (!dest && tracks.back().state != SimTrack::State::kClosed && tracks.back().nwa + count <= tracks.back().end())
      dest = &tracks.back();
    if (!dest) return sense::kInvalidWriteAddress;
    placement->push_back({lba, dest->nwa, count});
    return sense::kGood;
  }
  return sense::kInvalidWriteAddress;
}

// Takes the placement check_write() gave for the same lba and count, with no change to the disc in
// between.
void SimDisc::write_done(uint32_t lba, uint32_t count, const std::vector<Placement>& placement) {
  // Must run before the return below, since a growing DVD-RW is random access. From 1000 formatted
  // blocks, a write of 20 at 990 makes it 1010, while one wholly inside changes nothing.
  if (intermediate) formatted_blocks = std::max(formatted_blocks, lba + count);
  if (random_access() || placement.empty()) return;
  const Placement& p = placement.front();
  const uint16_t dest = track_of(p.phys);
  // Moves by the physical address, so a redirected write uses up space at its destination, not in
  // the track it was addressed to.
  if (dest) tracks[dest - 1].nwa = p.phys + count;
  // A plain append lies at its own address and needs no map entry.
  if (p.phys == lba) return;
  // Replace whatever the map held for [lba, lba + count) by one run.
  const uint32_t end = lba + count;
  // upper_bound() finds the first run that starts after lba; the one before it may still reach
  // into the range, hence the step back.
  auto it = pow_map.upper_bound(lba);
  if (it != pow_map.begin()) --it;
  while (it != pow_map.end() && it->first < end) {
    // Copied out because the erase below destroys the run. What sticks out on either side is put
    // back: with [100, 132) at 1000, rewriting 8 sectors at 108 leaves [100, 108) at 1000 and
    // [116, 132) at 1016. This keeps the runs from overlapping, which check_read() depends on.
    const uint32_t s = it->first, e = s + it->second.count, ph = it->second.phys;
    if (e <= lba) {
      ++it;
      continue;
    }
    it = pow_map.erase(it);
    if (s < lba) pow_map[s] = PowRun{lba - s, ph};
    if (e > end) pow_map[end] = PowRun{e - end, ph + (end - s)};
  }
  pow_map[lba] = PowRun{count, p.phys};
  ++pow_updates;
}

// Splits the range into runs that are each contiguous on the disc. On failure placement may
// already hold the runs before the bad sector, so the returned sense must be checked before using
// it.
Sense SimDisc::check_read(uint32_t lba, uint32_t count, std::vector<Placement>* placement) const {
  placement->clear();
  if ((kind == SimKind::kBdRe || kind == SimKind::kDvdPlusRw) && !formatted) return sense::kNotFormatted;
  if (static_cast<uint64_t>(lba) + count > capacity()) return sense::kLbaOutOfRange;
  if (random_access()) {
    placement->push_back({lba, lba, count});
    return sense::kGood;
  }
  for (uint32_t x = lba; x < lba + count;) {
    const uint16_t n = track_of(x);
    if (n == 0) return sense::kLbaOutOfRange;
    const SimTrack& t = tracks[n - 1];
    // A closed track is readable to its end, padding included; an open one only up to what has
    // been recorded.
    const uint32_t readable_end = t.state == SimTrack::State::kClosed ? t.end() : t.nwa;
    if (x >= readable_end) return sense::kLbaOutOfRange;
    uint32_t len = std::min(lba + count, readable_end) - x;
    uint32_t phys = x;
    auto it = pow_map.upper_bound(x);
    // An unmapped stretch must stop where the next mapped run begins. With [108, 116) mapped to
    // 2000, reading 32 recorded sectors from 100 gives {100, 100, 8}, {108, 2000, 8} and {116,
    // 116, 16}.
    if (it != pow_map.end()) len = std::min(len, it->first - x);
    if (it != pow_map.begin()) {
      --it;
      // The run before x matters only if it reaches past x; otherwise the sector is read at its
      // own address.
      if (x < it->first + it->second.count) {
        phys = it->second.phys + (x - it->first);
        len = std::min(len, it->first + it->second.count - x);
      }
    }
    placement->push_back({x, phys, len});
    x += len;
  }
  return sense::kGood;
}

void SimDisc::to_json(picojson::value* out) const {
  picojson::object o;
  o["kind"] = picojson::value(std::string(info().name));
  o["profile"] = num(profile);
  o["formatted"] = picojson::value(formatted);
  o["format_type"] = num(format_type);
  o["formatted_blocks"] = num(formatted_blocks);
  o["intermediate"] = picojson::value(intermediate);
  o["damaged"] = picojson::value(damaged);
  o["bg_format"] = num(bg_format);
  o["bg_progress"] = num(bg_progress);
  o["pow"] = picojson::value(pow);
  picojson::array map;
  // Each run is stored as lba, count, phys, the order from_json() reads by position.
  for (const auto& [lba, run] : pow_map)
    map.push_back(picojson::value(picojson::array{num(lba), num(run.count), num(run.phys)}));
  o["pow_map"] = picojson::value(map);
  o["pow_updates"] = num(pow_updates);
  if (sectors) o["sectors"] = num(sectors);
  picojson::array tr;
  for (const SimTrack& t : tracks) {
    picojson::object to;
    to["start"] = num(t.start);
    to["size"] = num(t.size);
    to["nwa"] = num(t.nwa);
    to["state"] = picojson::value(std::string(state_name(t.state)));
    to["session"] = num(t.session);
    tr.push_back(picojson::value(to));
  }
  o["tracks"] = picojson::value(tr);
  o["closed_sessions"] = num(closed_sessions);
  o["finalized"] = picojson::value(finalized);
  o["write_protection"] = num(write_protection);
  o["dwp_pac"] = picojson::value(hex(dwp_pac));
  picojson::array dfl;
  for (const auto& [a, b] : defects) dfl.push_back(picojson::value(picojson::array{num(a), num(b)}));
  o["defects"] = picojson::value(dfl);
  *out = picojson::value(o);
}

// Works on a local disc and assigns *out only at the end, so a refused state leaves the caller's
// disc untouched. error may be null.
bool SimDisc::from_json(const picojson::value& in, SimDisc* out, std::string* error) {
  const auto fail = [error](const char* what) {
    if (error) *error = std::string("bad disc state: ") + what;
    return false;
  };
  if (!in.is<picojson::object>()) return fail("not an object");
  const picojson::object& o = in.get<picojson::object>();
  const auto k = o.find("kind");
  if (k == o.end() || !k->second.is<std::string>()) return fail("kind");
  const auto kind = kind_from_name(k->second.get<std::string>());
  if (!kind) return fail("kind");
  uint32_t sectors = 0;
  // blank() would quietly ignore a size above the kind's capacity, so it is refused here first.
  if (!read_u32(o, "sectors", &sectors) || sectors > kind_info(*kind).capacity) return fail("sectors");
  SimDisc d = SimDisc::blank(*kind, sectors);
  uint32_t profile = d.profile, format_type = 0, bg = 0, wp = 0, sessions = 0;
  if (!read_u32(o, "profile", &profile) || profile > 0xFFFF || !read_bool(o, "formatted", &d.formatted) ||
      !read_u32(o, "format_type", &format_type) || !read_u32(o, "formatted_blocks", &d.formatted_blocks) ||
      !read_u32(o, "bg_format", &bg) || bg > 3 || !read_u32(o, "bg_progress", &d.bg_progress) ||
      !read_bool(o, "pow", &d.pow) || !read_u32(o, "pow_updates", &d.pow_updates) ||
      !read_u32(o, "closed_sessions", &sessions) || !read_bool(o, "finalized", &d.finalized) ||
      !read_u32(o, "write_protection", &wp))
    return fail("field");
  d.profile = static_cast<uint16_t>(profile);
  d.format_type = static_cast<uint8_t>(format_type);
  d.bg_format = static_cast<uint8_t>(bg);
  d.closed_sessions = static_cast<uint16_t>(sessions);
  d.write_protection = static_cast<uint8_t>(wp);
  if (d.formatted_blocks > d.full_capacity()) return fail("formatted_blocks");
  for (const auto& [key, flag] : {std::pair{"intermediate", &d.intermediate}, std::pair{"damaged", &d.damaged}}) {
    const auto it = o.find(key);
    if (it == o.end()) continue;  // states written before these fields
    if (!it->second.is<bool>()) return fail(key);
    *flag = it->second.get<bool>();
  }
  // Gives null for a member that is absent or not an array, and the callers then keep what blank()
  // set up.
  const auto array_of = [&o](const char* key) -> const picojson::array* {
    const auto it = o.find(key);
    return it != o.end() && it->second.is<picojson::array>() ? &it->second.get<picojson::array>() : nullptr;
  };
  const auto u32_at = [](const picojson::value& v, size_t i, uint32_t* x) {
    if (!v.is<picojson::array>() || v.get<picojson::array>().size() <= i) return false;
    const picojson::value& e = v.get<picojson::array>()[i];
    if (!e.is<int64_t>() || e.get<int64_t>() < 0 || e.get<int64_t>() > 0xFFFFFFFFll) return false;
    *x = static_cast<uint32_t>(e.get<int64_t>());
    return true;
  };
  if (const picojson::array* map = array_of("pow_map")) {
    for (const picojson::value& run : *map) {
      uint32_t lba, count, phys;
      if (!u32_at(run, 0, &lba) || !u32_at(run, 1, &count) || !u32_at(run, 2, &phys)) return fail("pow_map");
      d.pow_map[lba] = PowRun{count, phys};
    }
  }
  if (const picojson::array* tr = array_of("tracks")) {
    // The track from blank() must go before the saved ones are added. An empty array counts too:
    // it is how a DVD-RW in restricted overwrite is stored.
    d.tracks.clear();
    for (const picojson::value& v : *tr) {
      if (!v.is<picojson::object>()) return fail("track");
      const picojson::object& to = v.get<picojson::object>();
      SimTrack t;
      uint32_t session = 1;
      if (!read_u32(to, "start", &t.start) || !read_u32(to, "size", &t.size) || !read_u32(to, "nwa", &t.nwa) ||
          !read_u32(to, "session", &session) || session == 0 || session > 0xFFFF)
        return fail("track");
      t.session = static_cast<uint16_t>(session);
      const auto st = to.find("state");
      const std::string name = st != to.end() && st->second.is<std::string>() ? st->second.get<std::string>() : "";
      if (name == "invisible") t.state = SimTrack::State::kInvisible;
      else if (name == "reserved") t.state = SimTrack::State::kReserved;
      else if (name == "closed") t.state = SimTrack::State::kClosed;
      else return fail("track state");
      // nwa may equal the end, which is a full track. The last sum is 64-bit, so a start and size
      // that would wrap end() are still refused.
      if (t.nwa < t.start || t.nwa > t.end() || static_cast<uint64_t>(t.start) + t.size > d.full_capacity())
        return fail("track range");
      d.tracks.push_back(t);
    }
  }
  const auto pac = o.find("dwp_pac");
  // An absent PAC is accepted and leaves it empty; one that is present must decode completely.
  if (pac != o.end() && (!pac->second.is<std::string>() || !unhex(pac->second.get<std::string>(), &d.dwp_pac)))
    return fail("dwp_pac");
  if (const picojson::array* dfl = array_of("defects")) {
    for (const picojson::value& e : *dfl) {
      uint32_t a, b;
      if (!u32_at(e, 0, &a) || !u32_at(e, 1, &b)) return fail("defects");
      d.defects.emplace_back(a, b);
    }
  }
  *out = std::move(d);
  return true;
}

}  // namespace quarn::scsi
