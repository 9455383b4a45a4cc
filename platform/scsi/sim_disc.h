// The disc of a simulated drive: its kind and MMC profile, tracks, format, pseudo-overwrite map,
// write protection, disc write protect PAC and defect list, with the write and read rules of its
// profile. SimDrive (sim_drive.h) answers commands from it; the state is saved as JSON beside
// the disc's image, so a disc outlives the process.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace picojson {
class value;
}

namespace quarn::scsi {

// Sense key, additional sense code and qualifier of an answer; all 0 for GOOD.
struct Sense {
  uint8_t key = 0, asc = 0, ascq = 0;
  bool ok() const { return key == 0 && asc == 0 && ascq == 0; }
  bool operator==(const Sense&) const = default;
};

namespace sense {
inline constexpr Sense kGood{};
inline constexpr Sense kBecomingReady{0x2, 0x04, 0x01};
inline constexpr Sense kFormatInProgress{0x2, 0x04, 0x04};
inline constexpr Sense kOperationInProgress{0x2, 0x04, 0x07};
inline constexpr Sense kLongWriteInProgress{0x2, 0x04, 0x08};
inline constexpr Sense kNoMediumTrayClosed{0x2, 0x3A, 0x01};
inline constexpr Sense kNoMediumTrayOpen{0x2, 0x3A, 0x02};
inline constexpr Sense kLbaOutOfRange{0x5, 0x21, 0x00};
inline constexpr Sense kInvalidWriteAddress{0x5, 0x21, 0x02};
inline constexpr Sense kInvalidOpcode{0x5, 0x20, 0x00};
inline constexpr Sense kInvalidField{0x5, 0x24, 0x00};
inline constexpr Sense kInvalidParameter{0x5, 0x26, 0x00};
inline constexpr Sense kIncompatibleFormat{0x5, 0x30, 0x05};
inline constexpr Sense kNotFormatted{0x5, 0x30, 0x10};
inline constexpr Sense kSavingNotSupported{0x5, 0x39, 0x00};
inline constexpr Sense kRemovalPrevented{0x5, 0x53, 0x02};
inline constexpr Sense kMediumChanged{0x6, 0x28, 0x00};
inline constexpr Sense kWriteProtected{0x7, 0x27, 0x00};
}  // namespace sense

enum class SimKind { kDvdR, kDvdRw, kDvdPlusR, kDvdPlusRw, kDvdRam, kBdR, kBdRe };

// What a kind of disc is, fixed.
struct SimKindInfo {
  SimKind kind;
  const char* name;       // "dvd-r" ...
  uint16_t blank_profile; // the profile of a blank disc of the kind
  uint32_t capacity;      // sectors of the unformatted (or pre-formatted) disc
  bool bd;                // Blu-ray: 32-sector clusters, structure media type 1
  bool erasable;
  uint8_t book_type;      // DVD book type of the physical format information (BD: 0)
};

const SimKindInfo& kind_info(SimKind kind);
std::optional<SimKind> kind_from_name(const std::string& name);

inline constexpr uint32_t kSectorSize = 2048;

// One track (R-Zone) of a sequential disc. The invisible track, when there is one, is the last
// and runs to the end of the disc.
struct SimTrack {
  enum class State { kInvisible, kReserved, kClosed };
  uint32_t start = 0;
  uint32_t size = 0;  // reserved or closed size; the invisible track: to the end of the disc
  uint32_t nwa = 0;   // next writable address (start + recorded sectors)
  State state = State::kInvisible;
  uint16_t session = 1;
  uint32_t end() const { return start + size; }
  uint32_t recorded() const { return nwa - start; }
};

// A format the disc offers in READ FORMAT CAPACITIES.
struct SimFormat {
  uint8_t type;     // format type (descriptor byte 4 bits 7-2)
  uint32_t blocks;
  uint32_t parameter;  // 24 bits
};

// One run of the pseudo-overwrite map: logical sectors [lba, lba + count) live at phys.
struct PowRun {
  uint32_t count;
  uint32_t phys;
};

struct SimDisc {
  SimKind kind = SimKind::kDvdR;
  uint16_t profile = 0;
  bool formatted = false;       // random-access kinds, DVD-RW restricted overwrite, BD-R
  uint8_t format_type = 0;      // of the last format
  uint32_t formatted_blocks = 0;
  // A DVD-RW quick formatted to fewer blocks than it holds: the formatted area grows as writes
  // append at its end, and a session close completes the disc at that size.
  bool intermediate = false;
  bool damaged = false;         // track 1 reported damaged (scripted; REPAIR TRACK keeps it)
  uint8_t bg_format = 0;        // DVD+RW background format: 0 none, 1 stopped, 2 running, 3 complete
  uint32_t bg_progress = 0;     // of 65536
  bool pow = false;             // BD-R formatted for pseudo-overwrite
  std::map<uint32_t, PowRun> pow_map;
  uint32_t pow_updates = 0;
  std::vector<SimTrack> tracks;  // sequential kinds; empty on random-access media
  uint16_t closed_sessions = 0;
  bool finalized = false;
  uint8_t write_protection = 0;  // byte 4 of the write protection status structure
  std::vector<uint8_t> dwp_pac;  // the disc write protect PAC as sent (432 bytes), or empty
  std::vector<std::pair<uint32_t, uint32_t>> defects;  // defect list entries, two words each
  uint32_t sectors = 0;  // the disc's own capacity in sectors; 0: its kind's

  // A blank disc of the kind, of `sectors` sectors (0, or more than the kind's: the kind's).
  static SimDisc blank(SimKind kind, uint32_t sectors = 0);
  // This disc with the scripted damage of track 1 set so (formatting and blanking keep it).
  SimDisc keeping_damage(bool flag) const {
    SimDisc d = *this;
    d.damaged = flag;
    return d;
  }
  // A rewritable disc (BD-RE, DVD-RW in restricted overwrite, DVD+RW, DVD-RAM) formatted with
  // `blocks` sectors (at most its capacity); other kinds stay as they are.
  void format_as_image(uint32_t blocks);
  const SimKindInfo& info() const { return kind_info(kind); }

  // Whether the medium takes writes anywhere in its formatted capacity.
  bool random_access() const;
  // Sectors that reads and writes may address.
  uint32_t capacity() const;
  // Sectors of the unformatted (or pre-formatted) disc.
  uint32_t full_capacity() const { return sectors ? sectors : info().capacity; }
  uint32_t packet() const { return info().bd ? 32 : 16; }
  // READ DISC INFORMATION: disc status (0 blank, 1 incomplete, 2 complete) and the state of
  // the last session (0 empty, 1 incomplete, 3 complete).
  uint8_t disc_status() const;
  uint8_t last_session_state() const;
  uint16_t sessions() const;
  uint16_t first_track_in_last_session() const;
  uint16_t last_track() const;
  bool write_protected() const;

  // The formats offered now; the first entry is the current/maximum capacity descriptor (its
  // type field holds the descriptor type: 1 unformatted, 2 formatted).
  std::vector<SimFormat> formats() const;
  // Formats the disc with type and number of blocks (as the format descriptor gives them).
  Sense format(uint8_t type, uint32_t blocks);
  // The background format of a DVD+RW moves on; true when it completed.
  bool advance_background_format(uint32_t step);
  Sense blank_disc(uint8_t blank_type);
  Sense reserve_by_size(uint32_t size);
  Sense reserve_at(uint32_t lba);
  // CLOSE TRACK/SESSION: the checks, and then the change (close_apply) once the drive has run
  // the operation.
  Sense close_check(uint8_t function, uint16_t number) const;
  void close_apply(uint8_t function, uint16_t number, bool multisession);

  // The track holding lba (1-based number), or 0.
  uint16_t track_of(uint32_t lba) const;
  // Checks a write of count sectors at lba and, when it may be made, where its sectors go: runs
  // of {logical lba, physical sector, count}. The write is then made by write_done().
  struct Placement {
    uint32_t lba, phys, count;
  };
  Sense check_write(uint32_t lba, uint32_t count, std::vector<Placement>* placement) const;
  void write_done(uint32_t lba, uint32_t count, const std::vector<Placement>& placement);
  Sense check_read(uint32_t lba, uint32_t count, std::vector<Placement>* placement) const;

  void to_json(picojson::value* out) const;
  static bool from_json(const picojson::value& in, SimDisc* out, std::string* error);
};

}  // namespace quarn::scsi
