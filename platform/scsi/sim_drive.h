// A simulated MMC drive at the transport seam, answering like a BD/DVD writer. Its disc is a
// sparse image PATH of 2048-byte sectors with the disc's state in PATH.state (JSON: the disc,
// see sim_disc.h, and the drive's tray, scripted answers, exclusive state, mounts and inquiry
// strings), so a disc and what was done to it outlive the process. One process uses a drive at a
// time.
//
// Scripting: JSON lines, each applied once, in order, before the next command: through apply()
// in tests, and from outside through PATH.ctl (read before every command, and by the drive
// catalog's monitor thread as soon as the file grows). The lines:
//   {"tray":"open"} {"tray":"close"}    the tray moves (the disc stays on it)
//   {"eject":true}                      the tray opens and the disc is taken out
//   {"insert":"dvd-r"}                  a blank disc of that kind is put in and the tray closes
//   {"insert":"bd-re","image":"PATH2"}  the disc of another image is put in: the one PATH2.state
//                                       describes, else a blank of the kind; the disc taken out
//                                       keeps its image and its state (IMAGE.state; for PATH's
//                                       own disc PATH.disc.state), and comes back with it
//   {"detach":true} {"attach":true}     the drive is unplugged (commands no longer complete) / back
//   {"inquiry":{"vendor":"V","product":"P","revision":"R","serial":"S"}}
//   {"sense":"3/11/00","opcode":"28","times":1}   the next matching command(s) fail so (no
//                                       opcode: any command; times -1: every one from now on)
//   {"sense":"3/0C/00","lba":300}       only a READ or WRITE whose sectors hold LBA 300 fails
//   {"damaged":1} {"damaged":0}         track 1 is reported damaged (also after REPAIR TRACK) / no more
//   {"clear":"sense"}                   the answers queued so far are dropped
//   {"exclusive":"busy"|"held"|"denied"|"free"}   what taking exclusive use answers
//   {"mount":"/media/x","dissent":true} a volume of the drive is mounted (and refuses to go)
//   {"step":10}                         long operations move on by this percentage per poll
// With QUARN_SIM_LOG=1 each command is appended to PATH.cmdlog as
// {"op":"28","cdb":"28…","answer":"0/00/00"} ("none" when the command did not complete).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/scsi/scsi_transport.h"
#include "platform/scsi/sim_disc.h"

namespace quarn::scsi {

struct SimIdentity {
  std::string vendor = "QUARN";
  std::string product = "SIM BD WRITER";
  std::string revision = "1.00";
  std::string serial;  // the drive's identity; made from the image path when not given
};

class SimDrive : public IScsiTransport {
 public:
  // A command as the drive received it.
  struct Received {
    std::vector<uint8_t> cdb;
    DataDirection direction = DataDirection::kNone;
    uint32_t length = 0;
    uint32_t timeout_ms = 0;
    std::vector<uint8_t> data_out;  // what the host sent (commands of up to 4 KiB)
    bool completed = false;
    Sense answer;
  };
  // Runs after every completed command with the request (whose data-in bytes are the drive's
  // answer) and the result, which it may change: a drive's quirks in tests.
  using AnswerFilter = std::function<void(const ScsiRequest& request, ScsiResult* result)>;

  // The drive whose disc lives at image_path: its saved state when PATH.state exists, else a
  // blank disc of `kind`; blank discs have `blank_sectors` sectors (0: the kind's). A disc of
  // another image inserted earlier comes back with the state.
  // blank disc of `kind` (the image is created sparse when missing). Null with *error when the
  // image or its state cannot be used.
  static std::shared_ptr<SimDrive> open(SimKind kind, const std::string& image_path, std::string* error,
                                        uint32_t blank_sectors = 0);
  ~SimDrive() override;
  SimDrive(const SimDrive&) = delete;
  SimDrive& operator=(const SimDrive&) = delete;

  bool execute(const ScsiRequest& request, ScsiResult* result) override;
  uint32_t obtain_exclusive() override;
  uint32_t release_exclusive() override;
  bool exclusive_available() override;
  UnmountOutcome unmount() override;
  std::string node() const override { return path_; }
  // The image that holds the disc now (PATH unless another was inserted).
  std::string image_path();

  // Applies one script line; false with *error for a malformed one (nothing of it applied).
  bool apply(const std::string& json_line, std::string* error = nullptr);
  // Applies the lines added to PATH.ctl since the last call (complete lines only).
  void apply_control_file();
  const std::string& control_path() const { return ctl_path_; }

  bool attached();
  SimIdentity identity();
  // The disc as it is now (a copy), or none when the drive is empty.
  std::optional<SimDisc> disc();
  bool tray_open();

  // Percentage a long operation moves on per poll (1-100; 10 by default).
  void set_progress_step(unsigned percent);
  // How many medium commands answer "becoming ready" after a disc is loaded (1 by default).
  void set_becoming_ready_count(unsigned count);
  // Whether the automatic write reallocation bit of mode page 01h may be changed (yes by default).
  void set_awre_changeable(bool changeable);
  void set_answer_filter(AnswerFilter filter);
  void set_command_log(bool on);
  // The commands received since the last call (at most the last 1,024).
  std::vector<Received> take_received();

  // Called (possibly with the drive's lock held: it must only wake someone) whenever the drive
  // is detached or attached; take_presence_changes() then gives the new states in order.
  void set_presence_listener(std::function<void()> listener);
  std::vector<bool> take_presence_changes();

  // Writes PATH.state now (it is written after every change but the data of writes, and when
  // the drive is destroyed).
  void save();

 private:
  struct QueuedSense {
    Sense sense;
    int opcode = -1;  // -1: any
    int times = 1;    // -1: without end
    int64_t lba = -1; // -1: any; else only a read or write whose range holds it
  };
  struct Mount {
    std::string path;
    bool dissent = false;
  };
  enum class LongOp { kNone, kFormat, kBlank, kClose, kRepair, kLeadOut };
  struct Command;

  SimDrive(SimKind kind, std::string path);
  bool load(std::string* error);
  bool save_locked();
  bool apply_locked(const std::string& json_line, std::string* error);
  void apply_control_file_locked();
  bool erase_image_locked();

  // Loads a disc (closing the tray) or takes it away; events and unit attentions follow.
  void tray_locked(bool open);
  void insert_locked(SimKind kind);
  // Puts in the disc of another image, opened as `fd` (taken over).
  void insert_image_locked(SimKind kind, const std::string& image, int fd);
  // The disc in the drive written to its image's disc state file (below) as it is taken out.
  void keep_disc_state_locked();
  // IMAGE.state, and for the drive's own image PATH.disc.state (PATH.state is the drive's).
  std::string disc_state_path(const std::string& image) const;

  Sense dispatch(Command& c);
  Sense gate(Command& c, bool medium);
  Sense long_op_sense(bool advance);
  void finish_long_op();
  void start_long_op(LongOp op, Sense progress_sense, uint8_t a, uint32_t b);
  // The commands, in sim_drive_commands.cpp.
  Sense inquiry(Command& c);
  Sense request_sense(Command& c);
  Sense get_configuration(Command& c);
  Sense mode_sense(Command& c);
  Sense mode_select(Command& c);
  Sense read_disc_information(Command& c);
  Sense read_track_information(Command& c);
  Sense read_format_capacities(Command& c);
  Sense read_disc_structure(Command& c);
  Sense send_disc_structure(Command& c);
  Sense get_performance(Command& c);
  Sense set_streaming(Command& c);
  Sense event_status(Command& c);
  Sense mechanism_status(Command& c);
  Sense start_stop(Command& c);
  Sense format_unit(Command& c);
  Sense blank(Command& c);
  Sense close_track_session(Command& c);
  Sense reserve_track(Command& c);
  Sense read(Command& c);
  Sense write(Command& c);
  std::vector<uint8_t> mode_page(uint8_t page, uint8_t control);
  std::vector<uint32_t> write_speeds() const;
  uint16_t current_profile() const;

  const SimKind declared_kind_;
  const std::string path_, state_path_, ctl_path_, log_path_;
  uint32_t blank_sectors_ = 0;
  std::string image_path_;  // the disc's image: path_, or one inserted
  std::mutex lock_;
  int image_fd_ = -1;
  // Saved with the disc.
  std::optional<SimDisc> disc_;
  bool tray_open_ = false;
  bool attached_ = true;
  std::vector<Sense> attention_;  // answered in turn after a disc is loaded
  std::vector<QueuedSense> queued_;
  std::string exclusive_ = "free";
  std::vector<Mount> mounts_;
  uint64_t ctl_offset_ = 0;
  SimIdentity identity_;
  uint8_t media_event_ = 0;  // the media event not yet reported
  LongOp long_op_ = LongOp::kNone;
  Sense long_op_sense_;
  uint32_t long_op_progress_ = 0;  // of 65536
  uint8_t long_op_a_ = 0;
  uint32_t long_op_b_ = 0;
  uint16_t long_op_c_ = 0;
  std::vector<uint8_t> write_parameters_;  // mode page 05h
  bool awre_ = true;
  uint32_t write_speed_ = 0;  // kilobytes per second; 0: the fastest
  unsigned step_percent_ = 10;
  unsigned becoming_ready_count_ = 1;
  // This process only.
  bool awre_changeable_ = true;
  bool prevent_ = false;
  bool exclusive_held_ = false;
  bool dirty_ = false;
  bool log_ = false;
  AnswerFilter filter_;
  std::deque<Received> received_;
  std::function<void()> presence_listener_;
  std::vector<bool> presence_changes_;
};

}  // namespace quarn::scsi
