// tsgen: writes the test broadcast (one transport stream file per stream and channels.json).
//
//   tsgen --preset default --out DIR [--seconds N] [--packet-size 188|192] [--time T]
//         [--cache DIR] [--no-media] [--bad-crc TABLE] [--oversize-section TABLE]
//         [--overrun-descriptor TABLE] [--section-limit N] [--tot-offset [+|-]HH:MM]
//         [--carousel-fault stale-version|beyond-count|short-block|adaptation]
//         [--discontinuity] [--scrambled-packet] [--empty-pid] [--downloads] [--receiver-tables] [--ca-alternative] [--long-board]
//         [--eit-change SERVICE:EVENT@T=START+DURATION]... [--hold-present SECONDS]
//         [--video mpeg2|h264] [--video-size WxH] [--interlaced] [--hd] [--still SID] [--pan-scan]
//         [--adts-crc] [--surround]
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/foundation/paths.h"
#include "tools/tsgen/broadcast.h"

namespace {

// This text is not derived from the option chain in main(), so a new option has to be entered in
// both. The entry for --hd refers to options by their position above it, so moving entries can
// make it wrong.
void usage() {
  std::fprintf(stderr,
               "usage: tsgen --preset default --out DIR [options]\n"
               "  --seconds N               length of every stream (default 10, at most 600)\n"
               "  --packet-size 188|192     192 puts a 4-byte 27 MHz timestamp before each packet\n"
               "  --time T                  Japan time at the start: YYYY-MM-DDTHH:MM:SS[+09:00|Z] or @EPOCH\n"
               "  --cache DIR               ffmpeg output cache (default DIR/.cache)\n"
               "  --no-media                tables, logos and captions only (no ffmpeg)\n"
               "  --bad-crc TABLE           wrong CRC on every section of TABLE\n"
               "  --oversize-section TABLE  an over-long copy before each repetition of TABLE\n"
               "  --overrun-descriptor TABLE  a copy of TABLE (pmt, nit, sdt, tot, bit) whose first descriptor\n"
               "                            runs past its loop, before each repetition\n"
               "  --section-limit N         NIT, SDT, BIT and SDTT in sections of at most N bytes (32-4096)\n"
               "  --tot-offset [+|-]HH:MM   the TOT's local time offset (default 00:00; - is polarity 1)\n"
               "  --carousel-fault F        download carousel blocks: stale-version (old-version blocks first),\n"
               "                            beyond-count (a block past the module's count), short-block (a short\n"
               "                            first and a long last block first), adaptation (4 adaptation bytes)\n"
               "  --discontinuity           skip one continuity counter on the first video PID\n"
               "  --scrambled-packet        one packet of the first video PID marked scrambled\n"
               "  --empty-pid               the first service lists a PID (0x01FD) without payload\n"
               "  --emergency FROM-TO[:AREA]  from FROM to TO seconds the first terrestrial stream's PMTs\n"
               "                            announce an emergency on its second service (area code, default 845)\n"
               "  --temporary-service FROM-TO  from FROM to TO seconds the first terrestrial stream's PAT lists\n"
               "                            its temporary service 0x0402 (type 0xA1, always in its NIT and SDT)\n"
               "  --downloads               a software update for this receiver, a frequency change and logo carousels\n"
               "  --receiver-tables         a CAT, EMM individual and common messages and an LDT\n"
               "  --ca-alternative          the linked service's SDT linkage as a CA replacement (type 3)\n"
               "  --long-board              the CS bulletin board with 60 notices (the first with three key ids)\n"
               "  --eit-change SERVICE:EVENT@T=START+DURATION  from stream second T the event starts at START\n"
               "                            (as --time) and lasts DURATION seconds or \"open\"; may be repeated\n"
               "  --hold-present SECONDS    each programme on air at the start lasts at least SECONDS more\n"
               "                            (it and the later ones move by whole half hours)\n"
               "  --video mpeg2|h264        the full-segment services' video codec (default mpeg2)\n"
               "  --video-size WxH          their picture size (default 720x480)\n"
               "  --interlaced              their pictures interlaced, top field first\n"
               "  --pan-scan                with --video h264: every access unit carries an SEI of a user-data\n"
               "                            message and a pan-scan rectangle\n"
               "  --hd                      broadcast sizes: terrestrial 1440x1080i MPEG-2 at 16.8 Mb/s, satellite\n"
               "                            1920x1080i at 24 Mb/s (16:9); the three options above still apply\n"
               "  --still SID               that full-segment service shows a still picture (colour bars)\n"
               "  --adts-crc                the full-segment services' AAC as MPEG-2 ADTS with CRC (FF F8), as\n"
               "                            broadcasts carry it\n"
               "  --surround                the full-segment services' AAC is 5.1 (a tone per channel, 320 kbit/s)\n"
               "TABLE: pat pmt nit sdt eit tot bit cdt sdtt nbit dii ddb\n");
}

// Names match exactly and in lower case. The list has to agree with the TABLE line at the end of
// usage().
bool known_table(const std::string& t) {
  for (const char* n : {"pat", "pmt", "nit", "sdt", "eit", "tot", "bit", "cdt", "sdtt", "nbit", "dii", "ddb"})
    if (t == n) return true;
  return false;
}

}  // namespace

// Collects the command line into GenerateOptions, checks what can only be checked at the end, and
// makes a single write_broadcast() call. The exit code is 2 for a bad command line, 1 when writing
// fails and 0 on success. --help also returns 0, at once, without looking at the arguments after
// it. When a plain value such as --seconds is given twice the last one holds, while --eit-change
// adds to a list.
int main(int argc, char** argv) {
  using namespace quarn::tsgen;
  // These four stay as text until the loop is done, because they are checked or combined only
  // then; that makes the order of the options free.
  std::string preset, out, cache, time_text;
  GenerateOptions opt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read the value as an
    // option. Call it once per option: a second call would swallow the following argument. The
    // value is not inspected, so in "--out --hd" the directory is named --hd. With nothing left it
    // ends the process with code 2 instead of returning.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) { std::fprintf(stderr, "tsgen: %s needs a value\n", a.c_str()); std::exit(2); }
      return argv[++i];
    };
    if (a == "--preset") preset = value();
    else if (a == "--out") out = value();
    else if (a == "--cache") cache = value();
    else if (a == "--time") time_text = value();
    else if (a == "--seconds") {
      char* end = nullptr;
      const std::string v = value();
      opt.seconds = std::strtod(v.c_str(), &end);
      // The negated comparison refuses zero, negative numbers and NaN together. An empty value is
      // caught too, since strtod gives 0 for it.
      if (*end != '\0' || !(opt.seconds > 0) || opt.seconds > kMaxSeconds) { std::fprintf(stderr, "tsgen: bad --seconds\n"); return 2; }
    } else if (a == "--packet-size") {
      const std::string v = value();
      if (v != "188" && v != "192") { std::fprintf(stderr, "tsgen: --packet-size is 188 or 192\n"); return 2; }
      // stoi has nothing to throw on here: only the strings "188" and "192" get this far.
      opt.packet_size = std::stoi(v);
    } else if (a == "--no-media") opt.media = false;
    else if (a == "--bad-crc") opt.faults.bad_crc_table = value();
    else if (a == "--oversize-section") opt.faults.oversize_table = value();
    else if (a == "--overrun-descriptor") opt.faults.overrun_table = value();
    else if (a == "--section-limit") {
      char* end = nullptr;
      const std::string v = value();
      const unsigned long n = std::strtoul(v.c_str(), &end, 10);
      // A small negative value needs no test of its own: strtoul wraps -5 to a huge unsigned
      // number, which the upper bound refuses.
      if (v.empty() || *end != '\0' || n < 32 || n > 4096) { std::fprintf(stderr, "tsgen: --section-limit is 32 to 4096\n"); return 2; }
      opt.section_limit = n;
    } else if (a == "--tot-offset") {
      const std::string v = value();
      int hh = 0, mm = 0;
      char sign = '+';
      // The sign is taken off first and applied to the finished total, because the hours alone
      // cannot carry it: in -00:30 they read as 0 and the minus would be lost. A sign left in
      // front of the hours after that, as in +-5:30, is read by sscanf as a negative number and
      // refused by the range test.
      const bool signed_form = !v.empty() && (v[0] == '+' || v[0] == '-');
      if (signed_form) sign = v[0];
      if (std::sscanf(v.c_str() + (signed_form ? 1 : 0), "%2d:%2d", &hh, &mm) != 2 || hh < 0 || hh > 23 || mm < 0 ||
          mm > 59) { std::fprintf(stderr, "tsgen: --tot-offset is [+|-]HH:MM\n"); return 2; }
      // -05:30 gives -(5 * 60 + 30) = -330, the signed minutes that local_time_offset_descriptor()
      // takes, where a negative value selects polarity 1.
      opt.tot_offset_minutes = (sign == '-' ? -1 : 1) * (hh * 60 + mm);
    } else if (a == "--discontinuity") opt.faults.discontinuity = true;
    else if (a == "--scrambled-packet") opt.faults.scrambled = true;
    else if (a == "--empty-pid") opt.faults.empty_pid = true;
    else if (a == "--emergency") {
      if (!parse_emergency(value(), &opt.emergency)) { std::fprintf(stderr, "tsgen: bad --emergency\n"); return 2; }
    }
    else if (a == "--temporary-service") {
      if (!parse_temporary(value(), &opt.temporary)) { std::fprintf(stderr, "tsgen: bad --temporary-service\n"); return 2; }
    }
    else if (a == "--downloads") opt.downloads = true;
    else if (a == "--receiver-tables") opt.receiver_tables = true;
    else if (a == "--ca-alternative") opt.ca_alternative = true;
    else if (a == "--long-board") opt.long_board = true;
    else if (a == "--adts-crc") opt.adts_crc = true;
    else if (a == "--eit-change") {
      EitChange change;
      // Each use of the option appends one change, and the command line's order is kept. It
      // matters, because guide_with_changes() applies the changes in list order and lets a later
      // one override an earlier one for the same event.
      if (!parse_eit_change(value(), &change)) { std::fprintf(stderr, "tsgen: bad --eit-change\n"); return 2; }
      opt.eit_changes.push_back(change);
    }
    else if (a == "--hold-present") {
      char* end = nullptr;
      const std::string v = value();
      const long long n = std::strtoll(v.c_str(), &end, 10);
      // Zero is a valid value here, so the test for an empty string is needed: strtoll returns 0
      // for it with nothing left over, and it would pass as a real zero.
      if (v.empty() || *end != '\0' || n < 0 || n > 86400) { std::fprintf(stderr, "tsgen: --hold-present is 0 to 86400\n"); return 2; }
      opt.hold_present_seconds = n;
    }
    else if (a == "--video") {
      const std::string v = value();
      // The codec names are matched exactly; anything else stops the run, so a misspelt name does
      // not fall back to the default codec.
      if (v == "mpeg2") opt.video.codec = VideoOptions::Codec::kMpeg2;
      else if (v == "h264") opt.video.codec = VideoOptions::Codec::kH264;
      else { std::fprintf(stderr, "tsgen: --video is mpeg2 or h264\n"); return 2; }
    }
    else if (a == "--video-size") {
      if (!parse_video_size(value(), &opt.video.width, &opt.video.height)) {
        std::fprintf(stderr, "tsgen: --video-size is WxH, even, at most 1920x1088\n");
        return 2;
      }
    }
    else if (a == "--interlaced") opt.video.interlaced = true;
    else if (a == "--pan-scan") opt.video.pan_scan = true;
    else if (a == "--still") {
      char* end = nullptr;
      const std::string v = value();
      // Base 0 lets the service id be given in hexadecimal, as the usage text writes ids: 0x0402
      // and 1026 name the same service.
      const unsigned long n = std::strtoul(v.c_str(), &end, 0);
      // The range test comes before the cast to 16 bits, which would otherwise turn 0x10402 into
      // 0x0402 and pick another service.
      if (v.empty() || *end != '\0' || n == 0 || n > 0xFFFF) { std::fprintf(stderr, "tsgen: --still is a service id\n"); return 2; }
      opt.video.still_service = static_cast<uint16_t>(n);
    }
    else if (a == "--hd") opt.video.hd = true;
    else if (a == "--surround") opt.surround = true;
    else if (a == "--help" || a == "-h") { usage(); return 0; }
    else { std::fprintf(stderr, "tsgen: unknown option %s\n", a.c_str()); usage(); return 2; }
  }
  // An omitted --preset leaves the string empty and fails here as well, so "--preset default" has
  // to be written out.
  if (preset != "default" || out.empty()) { usage(); return 2; }
  // One check after the loop covers all three table options. An empty name means that the option
  // was not used, so it is skipped rather than looked up.
  for (const std::string* t : {&opt.faults.bad_crc_table, &opt.faults.oversize_table, &opt.faults.overrun_table})
    if (!t->empty() && !known_table(*t)) { std::fprintf(stderr, "tsgen: unknown table %s\n", t->c_str()); return 2; }
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  // The clock's time stands unless --time was given; parse_time() then replaces it through its
  // second argument. An empty --time value counts as not given.
  if (!time_text.empty() && !parse_time(time_text, now)) { std::fprintf(stderr, "tsgen: bad --time %s\n", time_text.c_str()); return 2; }
  // The default lies inside the output directory, so it can only be formed once --out is known.
  opt.cache_dir = cache.empty() ? quarn::paths::join(out, ".cache") : cache;
  // The result is an error text, and an empty one means success. The start time reaches the
  // broadcast only through default_preset(), so a fixed --time takes the clock out of the preset's
  // input.
  const std::string err = write_broadcast(default_preset(now), opt, out);
  if (!err.empty()) { std::fprintf(stderr, "tsgen: %s\n", err.c_str()); return 1; }
  return 0;
}
