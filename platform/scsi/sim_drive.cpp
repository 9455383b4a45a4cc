/*
 * Simulates a SCSI disc drive whose sectors live in an image file, with a JSON state file, a
 * control file of JSON lines and an optional command log beside it. open() builds the drive
 * through load(); after that the public methods take lock_, and the helpers ending in _locked
 * expect it to be held already. execute() applies new control lines, hands the command to
 * dispatch(), turns the returned sense into a result and records what was received. Changes to
 * kept state set dirty_, which save_locked() clears once the whole state is written. Disc changes
 * go through tray_locked(), so that the host is told of them.
 */
#include "platform/scsi/sim_drive.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/foundation/json_read.h"
#include "platform/scsi/sim_drive_internal.h"

namespace quarn::scsi {

namespace {

constexpr size_t kReceivedKept = 1024;
// A longer payload is not cut down but left out: 4096 bytes are kept with the command, 4097 leave
// its data_out unfilled.
constexpr size_t kDataOutKept = 4096;

// exists tells whether the file could be opened, so an empty file counts as existing and gives an
// empty text.
std::string read_whole(const std::string& path, bool* exists) {
  std::ifstream in(path, std::ios::binary);
  *exists = static_cast<bool>(in);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Two lower-case digits a byte, high half first, so 0x0A gives "0a"; load() reads the write
// parameters back in the same pairs.
std::string hex_bytes(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// The inverse of parse_sense(): key 2, code 0x04, qualifier 0x01 gives "2/04/01".
std::string sense_text(const Sense& s) {
  char text[16];
  std::snprintf(text, sizeof text, "%X/%02X/%02X", s.key, s.asc, s.ascq);
  return text;
}

bool parse_hex_byte(const std::string& text, uint8_t* out) {
  // Checking length and characters first keeps std::stoul from throwing, and from accepting a
  // sign, a space or "0x". On failure *out is untouched.
  if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  *out = static_cast<uint8_t>(std::stoul(text, nullptr, 16));
  return true;
}

// "K/AA/QQ", hexadecimal.
bool parse_sense(const std::string& text, Sense* out) {
  const size_t a = text.find('/');
  // Without a first slash, b becomes npos as well, so the one test below covers both missing
  // separators.
  const size_t b = a == std::string::npos ? a : text.find('/', a + 1);
  if (b == std::string::npos) return false;
  Sense s;
  // The sense key has four bits, so "10/00/00" is refused although 10 is a valid hex byte. A third
  // slash fails too, since it would land in the last part, where only hex digits pass.
  if (!parse_hex_byte(text.substr(0, a), &s.key) || s.key > 0x0F || !parse_hex_byte(text.substr(a + 1, b - a - 1), &s.asc) ||
      !parse_hex_byte(text.substr(b + 1), &s.ascq))
    return false;
  *out = s;
  return true;
}

// A name for the drive that stays with its image: FNV-1a of the image's absolute path.
std::string serial_for(const std::string& path) {
  char resolved[PATH_MAX];
  // A path that cannot be resolved is hashed as given. load() opens the image with O_CREAT before
  // asking for a serial, so the file normally exists by then.
  const std::string full = realpath(path.c_str(), resolved) ? resolved : path;
  uint64_t h = 0xcbf29ce484222325ull;
  // The multiplication wraps at 64 bits, as the hash intends. Changing this step would give
  // existing images another serial wherever none is stored.
  for (unsigned char c : full) h = (h ^ c) * 0x100000001b3ull;
  char text[32];
  std::snprintf(text, sizeof text, "SIM%016llX", static_cast<unsigned long long>(h));
  return text;
}

std::vector<uint8_t> default_write_parameters() {
  // Byte 0 is the page code and byte 1 the number of bytes after this two-byte header: 0x32 is 50,
  // which makes 52 in all, the size load() insists on.
  std::vector<uint8_t> page(52, 0);
  page[0] = 0x05;
  page[1] = 0x32;
  page[2] = 0x40;  // buffer-underrun-free recording on; incremental (packet) writing
  page[3] = 0x05;  // track mode 5
  page[4] = 0x08;  // mode 1, 2048 bytes
  return page;
}

// Going through int64_t keeps the value an integer in the JSON; get_int() refuses numbers of
// another type.
picojson::value num(int64_t v) { return picojson::value(v); }

// The result points into o, so it must not outlive the object.
const picojson::value* member(const picojson::object& o, const char* key) {
  const auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

// An absent key is a success that leaves *out alone, so the caller's initial value is the default.
// A value of the wrong type or outside lo to hi, both inclusive, is a failure.
bool get_int(const picojson::object& o, const char* key, int64_t lo, int64_t hi, int64_t* out) {
  const picojson::value* v = member(o, key);
  if (!v) return true;
  if (!v->is<int64_t>() || v->get<int64_t>() < lo || v->get<int64_t>() > hi) return false;
  *out = v->get<int64_t>();
  return true;
}

}  // namespace

// The other paths are built from path_, since the parameter has been moved from; this holds only
// while path_ is declared before them in the class. For "a.img" the side files are "a.img.state",
// "a.img.ctl" and "a.img.cmdlog".
SimDrive::SimDrive(SimKind kind, std::string path)
    : declared_kind_(kind),
      path_(std::move(path)),
      state_path_(path_ + ".state"),
      ctl_path_(path_ + ".ctl"),
      log_path_(path_ + ".cmdlog"),
      image_path_(path_) {}

std::shared_ptr<SimDrive> SimDrive::open(SimKind kind, const std::string& image_path, std::string* error,
                                         uint32_t blank_sectors) {
  std::shared_ptr<SimDrive> drive(new SimDrive(kind, image_path));
  // Declared after drive, so that on a failed load the lock is released before the drive is
  // destroyed; the destructor takes the same lock and would otherwise wait forever.
  std::lock_guard<std::mutex> hold(drive->lock_);
  // Must be set before load(), which sizes a new blank disc with it.
  drive->blank_sectors_ = blank_sectors;
  if (!drive->load(error)) return nullptr;
  return drive;
}

SimDrive::~SimDrive() {
  std::lock_guard<std::mutex> hold(lock_);
  // Catches changes that were only marked dirty, such as those of the setters or of a last write
  // command.
  if (dirty_) save_locked();
  if (image_fd_ >= 0) close(image_fd_);
}

// Expects lock_ to be held. Without a state file it makes the first state from the image;
// otherwise it restores the members from the JSON, and the first value it cannot accept ends the
// load with false.
bool SimDrive::load(std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = path_ + ": " + why;
    return false;
  };
  // O_CREAT makes a missing image, which then shows up below as a file of size 0.
  image_fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (image_fd_ < 0) return fail(std::strerror(errno));
  const char* log = getenv("QUARN_SIM_LOG");
  log_ = log && std::strcmp(log, "1") == 0;
  bool exists = false;
  const std::string text = read_whole(state_path_, &exists);
  if (!exists) {
    disc_ = SimDisc::blank(declared_kind_, blank_sectors_);
    identity_.serial = serial_for(path_);
    write_parameters_ = default_write_parameters();
    struct stat st {};
    if (fstat(image_fd_, &st) != 0) return fail(std::strerror(errno));
    // Only an empty image is sized as a blank disc. One with content keeps its bytes, and its
    // sector count is rounded down, so a partial last sector is not counted.
    if (st.st_size == 0) {
      if (!erase_image_locked()) return fail("cannot size the image");
    } else {
      // An image made elsewhere is a formatted disc of its kind whose sectors are the file's.
      disc_->format_as_image(static_cast<uint32_t>(st.st_size / kSectorSize));
    }
    // Saved at once, so that the next open finds a state file and restores this disc and serial
    // instead of deriving them again.
    return save_locked() || fail("cannot write " + state_path_);
  }
  picojson::value v;
  std::string why;
  if (!quarn::json_parse(text, &v, &why) || !v.is<picojson::object>()) return fail("bad state: " + why);
  const picojson::object& o = v.get<picojson::object>();
  const picojson::value* disc = member(o, "disc");
  // A null or absent disc means an empty drive: save_locked() writes null when disc_ holds
  // nothing.
  if (disc && !disc->is<picojson::null>()) {
    SimDisc d;
    if (!SimDisc::from_json(*disc, &d, &why)) return fail(why);
    disc_ = std::move(d);
  }
  const picojson::value* dv = member(o, "drive");
  // The object must be there but may be empty, as in the files of keep_disc_state_locked(); its
  // members then fall back to their defaults.
  if (!dv || !dv->is<picojson::object>()) return fail("bad state: no drive");
  const picojson::object& d = dv->get<picojson::object>();
  // Unlike get_int(), this helper and text_of() pass over a value of the wrong type, and the
  // member keeps what it had.
  const auto flag = [&d](const char* key, bool* out) {
    const picojson::value* x = member(d, key);
    if (x && x->is<bool>()) *out = x->get<bool>();
  };
  const auto text_of = [&d](const char* key, std::string* out) {
    const picojson::value* x = member(d, key);
    if (x && x->is<std::string>()) *out = x->get<std::string>();
  };
  // The disc of another image inserted before: its image is the disc's from now on.
  std::string image;
  text_of("image", &image);
  if (!image.empty() && image != path_) {
    // The new image is opened before the old one is closed, so a failure here leaves image_fd_
    // valid for the destructor to close.
    const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail(image + ": " + std::strerror(errno));
    close(image_fd_);
    image_fd_ = fd;
    image_path_ = image;
  }
  flag("tray_open", &tray_open_);
  flag("attached", &attached_);
  flag("awre", &awre_);
  text_of("exclusive", &exclusive_);
  // These are the defaults for absent keys: a step of 10 percent and one becoming-ready answer,
  // zero for the rest.
  int64_t offset = 0, event = 0, op = 0, progress = 0, a = 0, b = 0, c = 0, speed = 0, step = 10, ready = 1;
  // The upper bounds fit the types the values are cast to below, so the casts lose nothing, and
  // long_op stays within 0 to 5 before it becomes a LongOp.
  if (!get_int(d, "ctl_offset", 0, INT64_MAX, &offset) || !get_int(d, "media_event", 0, 15, &event) ||
      !get_int(d, "long_op", 0, 5, &op) || !get_int(d, "long_op_progress", 0, 65535, &progress) ||
      !get_int(d, "long_op_a", 0, 255, &a) || !get_int(d, "long_op_b", 0, 0xFFFFFFFFll, &b) ||
      !get_int(d, "long_op_c", 0, 0xFFFF, &c) || !get_int(d, "write_speed", 0, 0xFFFFFFFFll, &speed) ||
      !get_int(d, "step", 1, 100, &step) || !get_int(d, "becoming_ready", 0, 1000, &ready))
    return fail("bad state: drive field");
  ctl_offset_ = static_cast<uint64_t>(offset);
  media_event_ = static_cast<uint8_t>(event);
  long_op_ = static_cast<LongOp>(op);
  long_op_progress_ = static_cast<uint32_t>(progress);
  long_op_a_ = static_cast<uint8_t>(a);
  long_op_b_ = static_cast<uint32_t>(b);
  long_op_c_ = static_cast<uint16_t>(c);
  write_speed_ = static_cast<uint32_t>(speed);
  step_percent_ = static_cast<unsigned>(step);
  becoming_ready_count_ = static_cast<unsigned>(ready);
  // Serves the mounts as well as the sense lists. An absent key or a value that is no array gives
  // null, which leaves the list as it is.
  const auto senses = [&d](const char* key) -> const picojson::array* {
    const picojson::value* x = member(d, key);
    return x && x->is<picojson::array>() ? &x->get<picojson::array>() : nullptr;
  };
  if (const picojson::array* att = senses("attention")) {
    for (const picojson::value& s : *att) {
      Sense parsed;
      if (!s.is<std::string>() || !parse_sense(s.get<std::string>(), &parsed)) return fail("bad state: attention");
      attention_.push_back(parsed);
    }
  }
  if (const picojson::array* q = senses("queued")) {
    for (const picojson::value& e : *q) {
      if (!e.is<picojson::object>()) return fail("bad state: queued");
      const picojson::object& qo = e.get<picojson::object>();
      QueuedSense qs;
      const picojson::value* s = member(qo, "sense");
      // An entry without an opcode gets -1 and one without times gets 1; a missing lba keeps the
      // default of QueuedSense.
      int64_t opc = -1, times = 1;
      if (!s || !s->is<std::string>() || !parse_sense(s->get<std::string>(), &qs.sense) ||
          !get_int(qo, "opcode", -1, 255, &opc) || !get_int(qo, "times", -1, INT32_MAX, &times) ||
          !get_int(qo, "lba", -1, 0xFFFFFFFFll, &qs.lba))
        return fail("bad state: queued");
      qs.opcode = static_cast<int>(opc);
      qs.times = static_cast<int>(times);
      queued_.push_back(qs);
    }
  }
  if (const picojson::array* m = senses("mounts")) {
    for (const picojson::value& e : *m) {
      if (!e.is<picojson::object>()) return fail("bad state: mounts");
      const picojson::object& mo = e.get<picojson::object>();
      Mount mount;
      const picojson::value* p = member(mo, "path");
      const picojson::value* dis = member(mo, "dissent");
      if (!p || !p->is<std::string>()) return fail("bad state: mounts");
      mount.path = p->get<std::string>();
      // Anything but a true boolean counts as no dissent.
      mount.dissent = dis && dis->is<bool>() && dis->get<bool>();
      mounts_.push_back(mount);
    }
  }
  if (const picojson::value* inq = member(d, "inquiry"); inq && inq->is<picojson::object>()) {
    const picojson::object& io = inq->get<picojson::object>();
    const auto field = [&io](const char* key, std::string* out) {
      const picojson::value* x = member(io, key);
      if (x && x->is<std::string>()) *out = x->get<std::string>();
    };
    field("vendor", &identity_.vendor);
    field("product", &identity_.product);
    field("revision", &identity_.revision);
    field("serial", &identity_.serial);
  }
  // Derived from path_, not from the image now inserted, so changing discs does not change the
  // drive's serial.
  if (identity_.serial.empty()) identity_.serial = serial_for(path_);
  std::string page;
  text_of("write_parameters", &page);
  write_parameters_.clear();
  // Digits are taken in pairs, so 104 of them give the full 52 bytes; an odd last digit is not
  // read.
  for (size_t i = 0; i + 2 <= page.size(); i += 2) {
    uint8_t byte;
    if (!parse_hex_byte(page.substr(i, 2), &byte)) return fail("bad state: write_parameters");
    write_parameters_.push_back(byte);
  }
  // A page of another length, an absent one included, is replaced as a whole rather than padded.
  if (write_parameters_.size() != 52) write_parameters_ = default_write_parameters();
  // An image shorter than its disc (copied, truncated) grows back, sparse.
  struct stat st {};
  // An image longer than its disc is left alone. The casts come before the multiplication, so the
  // byte count is computed in the wider type.
  if (disc_ && fstat(image_fd_, &st) == 0 &&
      static_cast<uint64_t>(st.st_size) < static_cast<uint64_t>(disc_->full_capacity()) * kSectorSize &&
      ftruncate(image_fd_, static_cast<off_t>(disc_->full_capacity()) * kSectorSize) != 0)
    return fail("cannot size the image");
  return true;
}

// Writes the complete state under the keys load() reads, so the two must change together. The log
// switch, the received commands, the presence changes and the exclusive hold are not kept. On
// failure dirty_ stays as it was, and a later save tries again.
bool SimDrive::save_locked() {
  picojson::object drive;
  drive["tray_open"] = picojson::value(tray_open_);
  drive["attached"] = picojson::value(attached_);
  drive["awre"] = picojson::value(awre_);
  drive["exclusive"] = picojson::value(exclusive_);
  // Kept so that control lines already applied are not applied again when the drive is next
  // opened.
  drive["ctl_offset"] = num(static_cast<int64_t>(ctl_offset_));
  drive["media_event"] = num(media_event_);
  drive["long_op"] = num(static_cast<int>(long_op_));
  drive["long_op_progress"] = num(long_op_progress_);
  drive["long_op_a"] = num(long_op_a_);
  drive["long_op_b"] = num(long_op_b_);
  drive["long_op_c"] = num(long_op_c_);
  drive["write_speed"] = num(write_speed_);
  drive["step"] = num(step_percent_);
  drive["becoming_ready"] = num(becoming_ready_count_);
  picojson::array att;
  for (const Sense& s : attention_) att.push_back(picojson::value(sense_text(s)));
  drive["attention"] = picojson::value(att);
  picojson::array queued;
  for (const QueuedSense& q : queued_) {
    picojson::object qo;
    qo["sense"] = picojson::value(sense_text(q.sense));
    qo["opcode"] = num(q.opcode);
    qo["times"] = num(q.times);
    qo["lba"] = num(q.lba);
    queued.push_back(picojson::value(qo));
  }
  drive["queued"] = picojson::value(queued);
  picojson::array mounts;
  for (const Mount& m : mounts_) {
    picojson::object mo;
    mo["path"] = picojson::value(m.path);
    mo["dissent"] = picojson::value(m.dissent);
    mounts.push_back(picojson::value(mo));
  }
  drive["mounts"] = picojson::value(mounts);
  picojson::object inquiry;
  inquiry["vendor"] = picojson::value(identity_.vendor);
  inquiry["product"] = picojson::value(identity_.product);
  inquiry["revision"] = picojson::value(identity_.revision);
  inquiry["serial"] = picojson::value(identity_.serial);
  drive["inquiry"] = picojson::value(inquiry);
  drive["write_parameters"] = picojson::value(hex_bytes(write_parameters_.data(), write_parameters_.size()));
  // Left out for the drive's own image; load() takes a missing key to mean just that.
  if (image_path_ != path_) drive["image"] = picojson::value(image_path_);
  picojson::object top;
  top["version"] = num(1);
  picojson::value disc;
  if (disc_) disc_->to_json(&disc);
  top["disc"] = disc;
  top["drive"] = picojson::value(drive);
  // The text goes to a neighbouring file first and rename() puts it in place in one step, so the
  // state file itself is never open for writing.
  const std::string tmp = state_path_ + ".tmp";
  {
    // The block ends the stream's life, which flushes and closes the file before it is renamed.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << picojson::value(top).serialize(true);
    if (!out) return false;
  }
  if (rename(tmp.c_str(), state_path_.c_str()) != 0) return false;
  dirty_ = false;
  return true;
}

void SimDrive::save() {
  std::lock_guard<std::mutex> hold(lock_);
  save_locked();
}

// Cutting to zero drops the old sectors and growing again makes them read as zeros; growing alone
// would keep the old data. disc_ must already be the new disc, since its capacity sets the size;
// without a disc the image stays empty.
bool SimDrive::erase_image_locked() {
  const off_t size = static_cast<off_t>(disc_ ? disc_->full_capacity() : 0) * kSectorSize;
  return ftruncate(image_fd_, 0) == 0 && ftruncate(image_fd_, size) == 0;
}

// The result tells whether the line was accepted, not whether the state could be saved.
bool SimDrive::apply(const std::string& json_line, std::string* error) {
  std::lock_guard<std::mutex> hold(lock_);
  const bool ok = apply_locked(json_line, error);
  if (dirty_) save_locked();
  return ok;
}

// Works in two passes: the loop checks the keys and collects their values, then the code after it
// acts on them. The keys of one line therefore take effect in the fixed order of that code, not in
// the order they were written.
bool SimDrive::apply_locked(const std::string& json_line, std::string* error) {
  const auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  picojson::value v;
  std::string why;
  if (!quarn::json_parse(json_line, &v, &why)) return fail("not JSON: " + why);
  if (!v.is<picojson::object>()) return fail("not an object");
  const picojson::object& o = v.get<picojson::object>();
  // Everything is checked first, so that a malformed line changes nothing.
  std::optional<bool> tray, eject, detach, attach, dissent;
  std::optional<SimKind> insert;
  std::optional<std::string> image;
  std::optional<QueuedSense> queued;
  std::optional<std::string> exclusive, mount;
  std::optional<unsigned> step;
  std::optional<bool> damaged;
  bool clear = false;
  // Starts as a copy, so fields not named keep their values and a bad field further on leaves
  // identity_ untouched.
  SimIdentity inquiry = identity_;
  bool set_inquiry = false;
  for (const auto& [key, value] : o) {
    if (key == "tray") {
      if (!value.is<std::string>() || (value.get<std::string>() != "open" && value.get<std::string>() != "close"))
        return fail("tray: open or close");
      tray = value.get<std::string>() == "open";
    } else if (key == "eject" || key == "detach" || key == "attach" || key == "dissent") {
      // A false is accepted, but for eject, detach and attach it has no effect.
      if (!value.is<bool>()) return fail(key + ": true or false");
      (key == "eject" ? eject : key == "detach" ? detach : key == "attach" ? attach : dissent) = value.get<bool>();
    } else if (key == "insert") {
      if (!value.is<std::string>() || !kind_from_name(value.get<std::string>())) return fail("insert: a disc kind");
      insert = kind_from_name(value.get<std::string>());
    } else if (key == "image") {
      if (!member(o, "insert")) return fail("image without insert");
      if (!value.is<std::string>() || value.get<std::string>().empty()) return fail("image: a path");
      image = value.get<std::string>();
    } else if (key == "inquiry") {
      if (!value.is<picojson::object>()) return fail("inquiry: an object");
      for (const auto& [field, text] : value.get<picojson::object>()) {
        if (!text.is<std::string>()) return fail("inquiry: texts");
        if (field == "vendor") inquiry.vendor = text.get<std::string>();
        else if (field == "product") inquiry.product = text.get<std::string>();
        else if (field == "revision") inquiry.revision = text.get<std::string>();
        else if (field == "serial") inquiry.serial = text.get<std::string>();
        else return fail("inquiry: vendor, product, revision or serial");
      }
      set_inquiry = true;
    } else if (key == "sense") {
      QueuedSense q;
      if (!value.is<std::string>() || !parse_sense(value.get<std::string>(), &q.sense)) return fail("sense: K/AA/QQ");
      // The sense entry fetches its companion keys itself; the branch for those keys only checks
      // that a sense is there to go with them.
      if (const picojson::value* opc = member(o, "opcode")) {
        uint8_t code;
        // Here the opcode is a hex text, while the state file holds a number: "28" is queued as
        // 40.
        if (!opc->is<std::string>() || !parse_hex_byte(opc->get<std::string>(), &code)) return fail("opcode: hex");
        q.opcode = code;
      }
      int64_t times = 1;
      // The range lets 0 through, so it is refused separately. Without the key the sense is queued
      // for one time.
      if (!get_int(o, "times", -1, INT32_MAX, &times) || times == 0) return fail("times: -1 or a count");
      q.times = static_cast<int>(times);
      if (!get_int(o, "lba", -1, 0xFFFFFFFFll, &q.lba)) return fail("lba: a sector address");
      queued = q;
    } else if (key == "opcode" || key == "times" || key == "lba") {
      if (!member(o, "sense")) return fail(key + " without sense");
    } else if (key == "exclusive") {
      // A value that is no text becomes the empty string and is refused together with the unknown
      // words.
      const std::string e = value.is<std::string>() ? value.get<std::string>() : "";
      if (e != "busy" && e != "held" && e != "denied" && e != "free") return fail("exclusive: busy, held, denied or free");
      exclusive = e;
    } else if (key == "mount") {
      if (!value.is<std::string>() || value.get<std::string>().empty()) return fail("mount: a path");
      mount = value.get<std::string>();
    } else if (key == "clear") {
      if (!value.is<std::string>() || value.get<std::string>() != "sense") return fail("clear: sense");
      clear = true;
    } else if (key == "damaged") {
      int64_t flag = 0;
      // The value must be the number 0 or 1; a JSON true is refused.
      if (!get_int(o, "damaged", 0, 1, &flag)) return fail("damaged: 0 or 1");
      damaged = flag == 1;
    } else if (key == "step") {
      int64_t s = 0;
      if (!get_int(o, "step", 1, 100, &s)) return fail("step: 1 to 100");
      step = static_cast<unsigned>(s);
    } else {
      return fail("unknown key " + key);
    }
  }
  if (dissent && !mount) return fail("dissent without mount");
  int image_fd = -1;
  // Opening the file is the last step that can fail, so it comes before the first change. Naming
  // the image already in the drive opens nothing and leaves image_fd at -1; the insert then goes
  // to insert_locked(), which makes a blank disc of it.
  if (image && *image != image_path_) {
    image_fd = ::open(image->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (image_fd < 0) return fail(*image + ": " + std::strerror(errno));
  }
  // Only a real change is recorded and announced. A line with both detach and attach leaves an
  // attached drive with two changes, false then true, as if it had been unplugged and plugged in
  // again.
  if (detach && *detach && attached_) {
    attached_ = false;
    presence_changes_.push_back(false);
    // Called with lock_ held, so the listener must not call the drive's public methods from this
    // thread; it can signal another one to fetch take_presence_changes().
    if (presence_listener_) presence_listener_();
  }
  if (attach && *attach && !attached_) {
    attached_ = true;
    presence_changes_.push_back(true);
    if (presence_listener_) presence_listener_();
  }
  if (tray) tray_locked(*tray);
  if (eject && *eject) {
    // The tray opens while disc_ is still set, since tray_locked() reports a removal only if there
    // is a disc. The disc's state must likewise be written before the reset.
    tray_locked(true);
    keep_disc_state_locked();
    disc_.reset();
  }
  // From here insert_image_locked() owns image_fd and makes it the drive's descriptor.
  if (insert && image_fd >= 0)
    insert_image_locked(*insert, *image, image_fd);
  else if (insert)
    insert_locked(*insert);
  if (set_inquiry) identity_ = inquiry;
  // Clearing comes before queuing, so a line with both keys replaces the queue by its own sense.
  if (clear) queued_.clear();
  if (queued) queued_.push_back(*queued);
  if (exclusive) exclusive_ = *exclusive;
  if (mount) mounts_.push_back(Mount{*mount, dissent.value_or(false)});
  if (step) step_percent_ = *step;
  // Comes after the insert, so it marks the disc the same line brought in; with no disc it does
  // nothing.
  if (damaged && disc_) disc_->damaged = *damaged;
  dirty_ = true;
  return true;
}

void SimDrive::apply_control_file() {
  std::lock_guard<std::mutex> hold(lock_);
  apply_control_file_locked();
  if (dirty_) save_locked();
}

void SimDrive::apply_control_file_locked() {
  // Only what was added since the last look is read (before every command).
  std::ifstream in(ctl_path_, std::ios::binary | std::ios::ate);
  // The control file is optional, and its absence is no error.
  if (!in) return;
  const uint64_t size = static_cast<uint64_t>(in.tellg());
  if (size < ctl_offset_) ctl_offset_ = 0;  // a new file
  if (size == ctl_offset_) return;
  in.seekg(static_cast<std::streamoff>(ctl_offset_));
  std::string text(size - ctl_offset_, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Keeps just the bytes that were really read, in case the file shrank after its size was taken.
  text.resize(static_cast<size_t>(in.gcount()));
  size_t at = 0;
  // Takes complete lines only; a last line without its newline waits for the next look. If the
  // text is {"tray":"open"} with a newline and then {"tr, the first 16 bytes are used up and the
  // rest is read again later.
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::string why;
    // A refused line is reported but still counts as read; otherwise it would be tried again
    // before the next command.
    if (!apply_locked(line, &why)) std::fprintf(stderr, "%s: line ignored (%s): %s\n", ctl_path_.c_str(), why.c_str(), line.c_str());
  }
  if (at != 0) {
    ctl_offset_ += at;
    dirty_ = true;
  }
}

// Does nothing if the tray is already in that position. A real move, either way, ends the long
// operation and drops the pending attentions, as they belonged to the situation before it.
void SimDrive::tray_locked(bool open) {
  if (open == tray_open_) return;
  tray_open_ = open;
  long_op_ = LongOp::kNone;
  attention_.clear();
  if (disc_) media_event_ = open ? 3 : 2;  // media removal / new media
  if (!open && disc_) {
    // With a count of 2 the list is becoming ready, becoming ready, medium changed. The change
    // comes last, after the drive has finished settling.
    attention_.assign(becoming_ready_count_, sense::kBecomingReady);
    attention_.push_back(sense::kMediumChanged);
  }
  dirty_ = true;
}

void SimDrive::insert_locked(SimKind kind) {
  // Opening first makes the closing below a real move. With the tray already closed,
  // tray_locked(false) would return at once and the new disc would go unannounced.
  tray_locked(true);
  disc_ = SimDisc::blank(kind, blank_sectors_);
  // Must follow the new disc_, whose capacity sets the size of the image.
  erase_image_locked();
  unlink(disc_state_path(image_path_).c_str());  // what the image held is gone
  tray_locked(false);
}

std::string SimDrive::disc_state_path(const std::string& image) const {
  // The drive's own state file already has the name path_ + ".state", so a disc taken out of its
  // own image needs another. For a drive on "a.img" that is "a.img.disc.state", while a disc from
  // "b.img" uses "b.img.state".
  return image == path_ ? path_ + ".disc.state" : image + ".state";
}

void SimDrive::keep_disc_state_locked() {
  if (!disc_) return;
  // A state file of the drive's own form, so that the image can also be declared as a drive.
  picojson::value disc;
  disc_->to_json(&disc);
  picojson::object top;
  top["version"] = num(1);
  top["disc"] = disc;
  // load() refuses a state without a drive object, so an empty one is written.
  top["drive"] = picojson::value(picojson::object());
  const std::string path = disc_state_path(image_path_), tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << picojson::value(top).serialize(true);
    if (!out) return;
  }
  rename(tmp.c_str(), path.c_str());
}

void SimDrive::insert_image_locked(SimKind kind, const std::string& image, int fd) {
  tray_locked(true);
  // The outgoing disc must be kept while image_path_ still names its image; after the assignment
  // below, its state would be written beside the new one.
  keep_disc_state_locked();
  close(image_fd_);
  image_fd_ = fd;
  image_path_ = image;
  // A disc that was in a drive before comes back as it was; a new image is a blank disc.
  bool exists = false;
  const std::string text = read_whole(disc_state_path(image), &exists);
  picojson::value v;
  std::string why;
  SimDisc kept;
  const picojson::value* saved = nullptr;
  // If the file is absent, does not parse or holds no usable disc, the image becomes a blank disc
  // of the given kind. When a kept disc is found, kind is not used.
  if (exists && quarn::json_parse(text, &v, &why) && v.is<picojson::object>())
    saved = member(v.get<picojson::object>(), "disc");
  if (saved && SimDisc::from_json(*saved, &kept, &why)) {
    disc_ = std::move(kept);
    struct stat st {};
    // A failure to grow the image is only reported, because the old disc is already out and the
    // insert has to be finished.
    if (fstat(image_fd_, &st) == 0 &&
        static_cast<uint64_t>(st.st_size) < static_cast<uint64_t>(disc_->full_capacity()) * kSectorSize &&
        ftruncate(image_fd_, static_cast<off_t>(disc_->full_capacity()) * kSectorSize) != 0)
      std::fprintf(stderr, "%s: cannot size the image\n", image.c_str());
  } else {
    disc_ = SimDisc::blank(kind, blank_sectors_);
    erase_image_locked();
  }
  tray_locked(false);
}

std::string SimDrive::image_path() {
  std::lock_guard<std::mutex> hold(lock_);
  return image_path_;
}

bool SimDrive::attached() {
  std::lock_guard<std::mutex> hold(lock_);
  return attached_;
}

SimIdentity SimDrive::identity() {
  std::lock_guard<std::mutex> hold(lock_);
  return identity_;
}

// Gives a copy, which does not follow later changes to the disc.
std::optional<SimDisc> SimDrive::disc() {
  std::lock_guard<std::mutex> hold(lock_);
  return disc_;
}

bool SimDrive::tray_open() {
  std::lock_guard<std::mutex> hold(lock_);
  return tray_open_;
}

void SimDrive::set_progress_step(unsigned percent) {
  std::lock_guard<std::mutex> hold(lock_);
  // Kept to 1 to 100, the range load() and the "step" key accept, so that the saved state can be
  // read back. The change is only marked here and written by a later save.
  step_percent_ = std::min(100u, std::max(1u, percent));
  dirty_ = true;
}

void SimDrive::set_becoming_ready_count(unsigned count) {
  std::lock_guard<std::mutex> hold(lock_);
  becoming_ready_count_ = count;
  dirty_ = true;
}

void SimDrive::set_awre_changeable(bool changeable) {
  std::lock_guard<std::mutex> hold(lock_);
  // Not part of the saved state, so it has to be set again after each open.
  awre_changeable_ = changeable;
}

void SimDrive::set_answer_filter(AnswerFilter filter) {
  std::lock_guard<std::mutex> hold(lock_);
  filter_ = std::move(filter);
}

void SimDrive::set_command_log(bool on) {
  std::lock_guard<std::mutex> hold(lock_);
  // Overrides what load() took from QUARN_SIM_LOG, for this object only.
  log_ = on;
}

std::vector<SimDrive::Received> SimDrive::take_received() {
  std::lock_guard<std::mutex> hold(lock_);
  // Moves the records out, so each command is handed over once and the history starts again from
  // nothing.
  std::vector<Received> out(std::make_move_iterator(received_.begin()), std::make_move_iterator(received_.end()));
  received_.clear();
  return out;
}

void SimDrive::set_presence_listener(std::function<void()> listener) {
  std::lock_guard<std::mutex> hold(lock_);
  presence_listener_ = std::move(listener);
}

std::vector<bool> SimDrive::take_presence_changes() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<bool> out;
  out.swap(presence_changes_);
  return out;
}

uint32_t SimDrive::obtain_exclusive() {
  std::lock_guard<std::mutex> hold(lock_);
  // Read first, so that a control line just written already decides this request.
  apply_control_file_locked();
  if (dirty_) save_locked();
  // The order of the tests decides which reason is given: a detached drive fails whatever
  // exclusive_ says, and a mount counts as busy even when exclusive_ is "free", so unmount() has
  // to succeed first.
  if (!attached_) return kExclusiveFailed;
  if (exclusive_ == "held") return kExclusiveHeld;
  if (exclusive_ == "denied") return kExclusiveDenied;
  if (exclusive_ == "busy" || !mounts_.empty()) return kExclusiveBusy;
  exclusive_held_ = true;
  return 0;
}

uint32_t SimDrive::release_exclusive() {
  std::lock_guard<std::mutex> hold(lock_);
  exclusive_held_ = false;
  return 0;
}

// Only asks, without taking the hold, and does not look at exclusive_held_.
bool SimDrive::exclusive_available() {
  std::lock_guard<std::mutex> hold(lock_);
  apply_control_file_locked();
  if (dirty_) save_locked();
  return attached_ && exclusive_ == "free" && mounts_.empty();
}

UnmountOutcome SimDrive::unmount() {
  std::lock_guard<std::mutex> hold(lock_);
  apply_control_file_locked();
  UnmountOutcome outcome;
  // Goes from the latest mount backwards and stops at the first that dissents. With A, B
  // dissenting and C mounted in that order, C is removed, the outcome is EBUSY with B's path, and
  // A and B stay.
  while (!mounts_.empty()) {
    const Mount& last = mounts_.back();
    if (last.dissent) {
      outcome = {EBUSY, last.path};
      break;
    }
    mounts_.pop_back();
    dirty_ = true;
  }
  if (dirty_) save_locked();
  return outcome;
}

// False means the command was not carried out at all, because the drive is detached or the command
// block is empty. A command that ends in a check condition still returns true, with the sense in
// the result.
bool SimDrive::execute(const ScsiRequest& request, ScsiResult* result) {
  std::lock_guard<std::mutex> hold(lock_);
  *result = ScsiResult{};
  // Comes before the test of attached_, so a line that detaches the drive already applies to this
  // command.
  apply_control_file_locked();
  Received rec;
  rec.cdb.assign(request.cdb, request.cdb + request.cdb_length);
  rec.direction = request.direction;
  rec.length = request.length;
  rec.timeout_ms = request.timeout_ms;
  if (request.direction == DataDirection::kToDevice && request.buffer && request.length <= kDataOutKept) {
    const uint8_t* p = static_cast<const uint8_t*>(request.buffer);
    rec.data_out.assign(p, p + request.length);
  }
  if (attached_ && request.cdb_length > 0) {
    Command c(request);
    const Sense answer = dispatch(c);
    result->completed = true;
    if (answer.ok()) {
      // With c.direct set, nothing is copied here and c.realized stays as dispatch() left it.
      if (!c.direct && request.direction == DataDirection::kFromDevice && request.buffer) {
        // Bounded by both sides: a request for 96 bytes answered with 36 copies 36 and reports 36.
        const size_t n = std::min<size_t>(request.length, c.in.size());
        std::memcpy(request.buffer, c.in.data(), n);
        c.realized = n;
      } else if (request.direction == DataDirection::kToDevice && !c.direct) {
        c.realized = request.length;
      }
      result->realized = c.realized;
    } else {
      result->status = kStatusCheckCondition;
      make_sense(result->sense, answer.key, answer.asc, answer.ascq);
      // Marks the sense-key specific bytes of fixed-format sense as valid and puts the progress in
      // the two bytes after the mark.
      if (c.sksv) {
        result->sense[15] = 0x80;
        put16(result->sense + 16, c.progress);
      }
    }
    // Runs before the answer is recorded, so the history and the log show what the caller gets. It
    // is called with lock_ held and must not call the drive's public methods.
    if (filter_) filter_(request, result);
  }
  rec.completed = result->completed;
  rec.answer = {sense_key(result->sense), sense_asc(result->sense), sense_ascq(result->sense)};
  if (log_) {
    std::ofstream out(log_path_, std::ios::app);
    // A command that did not complete is logged with the answer "none".
    out << "{\"op\":\"" << hex_bytes(request.cdb, request.cdb_length ? 1 : 0) << "\",\"cdb\":\""
        << hex_bytes(request.cdb, request.cdb_length) << "\",\"answer\":\""
        << (rec.completed ? sense_text(rec.answer) : std::string("none")) << "\"}\n";
  }
  received_.push_back(std::move(rec));
  if (received_.size() > kReceivedKept) received_.pop_front();
  // Saving rewrites the whole JSON file, so it is not done after each data write. dirty_ stays
  // set, and the next other command that gets here, another saving call or the destructor writes
  // the state.
  const bool data_write = request.cdb_length && (request.cdb[0] == opcode::kWrite10 || request.cdb[0] == opcode::kWrite12);
  if (dirty_ && !data_write) save_locked();
  return result->completed;
}

}  // namespace quarn::scsi
