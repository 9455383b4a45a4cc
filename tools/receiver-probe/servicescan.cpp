/*
 * Plays a transport stream from a file or an HTTP address through the receiver's core factory and
 * reports the channels that its service scanner finds, as JSON lines or into a vector. Both entry
 * points lead to run_scan, which registers an observer, starts the components, lets the demuxer
 * deliver the stream and waits for the merged results before it stops everything. Progress
 * connects the notifying side to that wait. Whether the caller passes a vector decides between
 * printing and quiet collecting.
 */
#include "tools/receiver-probe/servicescan.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "tools/receiver-probe/file_demuxer.h"
#include "tv-app/receiver/core/arib_board.h"
#include "tv-app/receiver/core/arib_ca_alternative.h"
#include "tv-app/receiver/core/arib_service_scanner.h"
#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/sections/section_server.h"
#include "tv-app/stream/source/http_stream_receiver.h"
#include "tv-app/stream/source/ts_queue.h"

namespace quarn::receiver_probe {
namespace {

// Lives on run_scan's stack and is reached by on_note through the user pointer. bits is guarded by
// the mutex; print is set before the observer is registered and not changed afterwards.
struct Progress {
  std::mutex mutex;
  std::condition_variable changed;
  uint32_t bits = 0;
  bool print = true;
};

void on_note(void* user, IUNotification* n) {
  auto* p = static_cast<Progress*>(user);
  if (p->print) {
    if (n->getType() == 0)
      std::printf("{\"progress\":%u}\n", n->getValue());
    else
      std::printf("{\"failure\":%u}\n", n->getValue());
    std::fflush(stdout);
  }
  std::lock_guard<std::mutex> lock(p->mutex);
  // Progress values are flags and add up: notes 1, 2 and 8 leave 11. A failure note sets no bit
  // but still wakes the waiter, which tests the bits again and goes on waiting.
  if (n->getType() == 0) p->bits |= n->getValue();
  p->changed.notify_all();
}

std::string hex(const uint8_t* bytes, unsigned n) {
  std::string out;
  // Two hex digits and the terminating zero, rewritten for each byte: 0x0f, 0xa0 gives "0fa0".
  char b[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", bytes[i]);
    out += b;
  }
  return out;
}

// Passed to removeEventAtEventObserver without having been added; run_scan makes that call to let
// the dispatcher finish its queue.
class Nobody : public IEventObserver {
 public:
  uint32_t update(ISectionManager*, unsigned short, unsigned char) override { return 0; }
};

int usage() {
  std::fprintf(stderr, "usage: receiver-probe servicescan (--file FILE.ts | --url URL) --type 0|2|3 [--seconds N] [--board]\n");
  return 2;
}

// The stream of an http:// URL for `seconds` of wall time or until it ends; false when the
// server refused it or sent nothing.
bool fetch(const std::string& url, double seconds, std::vector<uint8_t>* out) {
  struct Status {
    // Atomic because the callback may run on the receiver's thread while the loop below reads the
    // value; -1 means no status yet.
    std::atomic<int> last{-1};
    static void on(void* self, int status) { static_cast<Status*>(self)->last = status; }
  } status;
  auto queue = std::make_unique<TsQueue>(30080, 8192);
  HttpStreamReceiver receiver;
  receiver.setStatusCallback(&Status::on, &status);
  // The receiver is declared after the queue and the status, so it is destroyed before the two
  // objects it points to.
  if (receiver.start(url.c_str(), static_cast<unsigned>(url.size()), queue.get(), 0) != 0) return false;
  std::vector<uint8_t> unit(30080);
  // The steady clock keeps the deadline unaffected by changes to the system time.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    unsigned long n = 0;
    const uint32_t r = queue->getData(unit.data(), static_cast<int>(unit.size()), &n, true, 200);
    if (r == TsQueue::kEndOfStream) break;
    // Bytes count as received when the result is at most kLevelLow and n is not 0; other results
    // add nothing, and the status test below decides whether to go on.
    const bool got = r <= TsQueue::kLevelLow && n != 0;
    if (got) out->insert(out->end(), unit.begin(), unit.begin() + static_cast<long>(n));
    // Refused or failed, or ended and read to its last unit: what came so far is the stream.
    const int last = status.last.load();
    // Tested after the insert, so a unit just read is kept. Status 6 ends the loop once a read
    // brings nothing, which lets units still queued be taken first.
    if (last == 2 || last == 5 || last == 7 || last == 8 || (last == 6 && !got)) break;
  }
  queue->finish();  // frees a receiver blocked on a full queue
  receiver.stop();
  // Reaching the deadline is no failure as long as something arrived.
  return !out->empty();
}

void print_board(const CVantorBoardInformation& b) {
  std::string keys = "[";
  // At most two ids are listed while key_count is printed as it came, so a count of 3 appears
  // beside two ids.
  for (unsigned i = 0; i < b.key_count && i < 2; ++i) keys += (i ? "," : "") + std::to_string(b.key_ids[i]);
  keys += "]";
  std::printf(
      "{\"board\":{\"original_network_id\":%u,\"information_id\":%u,\"information_type\":%u,\"key_count\":%u,"
      "\"key_ids\":%s,\"title_hex\":\"%s\",\"text_hex\":\"%s\"}}\n",
      b.original_network_id, b.information_id, b.information_type, b.key_count, keys.c_str(),
      hex(b.title, b.title_length).c_str(), hex(b.text, b.text_length).c_str());
}

// The scan over one file or http:// stream: channels (and with_board the board's notices)
// printed, or (out given) the channels collected quietly.
int run_scan(const char* path, const char* url, int type, double seconds, bool with_board,
             std::vector<CVantorChannel>* out) {
  std::unique_ptr<FileDemuxer> demuxer;
  if (url != nullptr) {
    // The stream as the server sends it, then delivered to the sections as fast as it can be.
    std::vector<uint8_t> bytes;
    // For a URL, seconds is how long to capture, 10 when not given; the bytes are then played
    // without pacing.
    if (!fetch(url, seconds > 0 ? seconds : 10, &bytes)) {
      std::fprintf(stderr, "receiver-probe: cannot read %s\n", url);
      return 1;
    }
    demuxer = std::make_unique<FileDemuxer>(std::move(bytes), FileDemuxer::Options{});
  } else {
    FileDemuxer::Options options;
    // For a file, seconds turns on paced delivery limited to that time; 0 leaves the default
    // options.
    if (seconds > 0) {
      options.paced = true;
      options.seconds = seconds;
    }
    demuxer = FileDemuxer::open(path, options);
    if (!demuxer) {
      std::fprintf(stderr, "receiver-probe: cannot read %s\n", path);
      return 1;
    }
  }
  CCoreAribFactory* factory = CCoreAribFactory::create(0);
  if (factory == nullptr || factory->initialize() != 0 || factory->setPDLayer(demuxer.get()) != 0) {
    std::fprintf(stderr, "receiver-probe: the core factory does not start\n");
    if (factory) factory->release();
    return 1;
  }
  ICoreComponentBase* face = nullptr;
  factory->getCoreComponentInterfaceWithType(CCoreAribServiceScanner::s_componentType_, &face);
  auto* scanner = static_cast<ICoreAribServiceScanner*>(face);
  factory->getCoreComponentInterfaceWithType(CCoreAribCaAlternative::s_componentType_, &face);
  auto* ca = static_cast<ICoreAribCaAlternative*>(face);
  factory->getCoreComponentInterfaceWithType(CCoreAribBoard::s_componentType_, &face);
  auto* board = static_cast<ICoreAribBoard*>(face);
  Progress progress;
  // A caller that collects channels prints lines of its own, so progress and failure lines are
  // kept out of its output.
  progress.print = out == nullptr;
  const uint32_t kinds[] = {0, 1};
  // Registered before the start calls, so that the first notes are not missed.
  for (uint32_t k : kinds) scanner->getNotificationCenter()->addObserver(on_note, &progress, k);
  int status = 0;
  // The components start in sequence and r keeps the first error, which skips the remaining
  // starts. A failure still passes through the stops and the teardown below.
  uint32_t r = scanner->start(type);
  if (r == 0) r = ca->start(type != 0);
  if (r == 0 && with_board) r = board->startNBIT();
  if (r != 0) {
    std::fprintf(stderr, "receiver-probe: the scan does not start (0x%08X)\n", r);
    status = 1;
  } else {
    demuxer->start();
    demuxer->wait_done();
    Nobody nobody;
    // Returns after the dispatcher has handed out the sections queued by the demuxer, which is why
    // it comes before the wait.
    factory->sectionServer()->removeEventAtEventObserver(&nobody);
    // The merge timer posts names and broadcasters within a few periods of the tables.
    const uint32_t wanted = 1 | 2 | 8;
    std::unique_lock<std::mutex> lock(progress.mutex);
    // The outcome is not checked: when a flag is missing after 5 seconds, the channels found so
    // far are still reported. The lock ends with this block, so a note arriving during the stops
    // is not held up by it.
    progress.changed.wait_for(lock, std::chrono::seconds(5), [&] { return (progress.bits & wanted) == wanted; });
  }
  // The NBIT was taken on the dispatcher before the wait above ended; stopping clears it.
  CUList boards;
  boards.initialize(true);
  if (status == 0 && with_board) board->getBoardInformation(&boards);
  scanner->stop();
  ca->stop();
  if (with_board) board->stopNBIT();
  // Has to come before progress goes out of scope, as the observer holds its address.
  for (uint32_t k : kinds) scanner->getNotificationCenter()->removeObserver(on_note, &progress, k);
  if (status == 0) {
    // The list belongs to the scanner, so it is walked under the scanner's lock, and push_back
    // takes copies that outlast the factory.
    scanner->lock();
    IUList* list = const_cast<IUList*>(scanner->list());
    for (IUIteratorHandle* it = list->createIterator(); it;) {
      const auto* c = static_cast<CVantorChannel*>(list->getIteratorObject(it));
      if (out != nullptr) out->push_back(*c);
      else print_channel(*c, ca);
      // A nonzero result marks the end of the list; the iterator is disposed of here. A null
      // iterator skips the loop altogether.
      if (list->iteratorNext(&it) != 0) {
        list->disposeIterator(it);
        break;
      }
    }
    scanner->unlock();
  }
  if (status == 0 && with_board) {
    for (IUIteratorHandle* it = boards.createIterator(); it;) {
      print_board(*static_cast<CVantorBoardInformation*>(boards.getIteratorObject(it)));
      if (boards.iteratorNext(&it) != 0) {
        boards.disposeIterator(it);
        break;
      }
    }
  }
  // Delivery stops first, then the factory is detached and released; the demuxer itself is
  // destroyed at return, after its last user.
  demuxer->stop();
  factory->unsetPDLayer();
  factory->finalize();
  factory->release();
  return status;
}

}  // namespace

// extra is pasted in unquoted after the last member, so it must be empty or begin with a comma,
// such as ,"x":1 to keep the line valid JSON. A null ca, or a failed lookup, prints
// "ca_alternative" as null.
void print_channel(const CVantorChannel& c, ICoreAribCaAlternative* ca, const std::string& extra) {
  std::string affiliations = "[";
  // Bounded by the array's size as well as by the count stored in the channel.
  for (unsigned i = 0; i < c.affiliation_count && i < CVantorChannel::kAffiliationBytes; ++i)
    affiliations += (i ? "," : "") + std::to_string(c.affiliation_ids[i]);
  affiliations += "]";
  std::string alternative = "null";
  VantorCaAlternativeInfo info{};
  if (ca != nullptr && ca->getCaAlternativeInfo(&info, &c) == 0) {
    char b[160];
    // The fixed text is 70 characters and four numbers take at most 10 digits each, so 110 fit in
    // the buffer. The message varies in length and is appended outside it.
    std::snprintf(b, sizeof b, "{\"network_id\":%u,\"transport_stream_id\":%u,\"service_id\":%u,\"message_number\":%u,",
                  info.original_network_id, info.transport_stream_id, info.service_id, info.message_number);
    alternative = std::string(b) + "\"message_hex\":\"" + hex(info.message, info.message_length) + "\"}";
  }
  std::printf(
      "{\"channel\":{\"network_id\":%u,\"transport_stream_id\":%u,\"service_id\":%u,\"service_type\":%d,"
      "\"three_digit\":%d,\"remote_control\":%d,\"broadcaster_id\":%u,\"affiliation_ids\":%s,\"si_prime_tsid\":%u,"
      "\"ts_name_hex\":\"%s\",\"name_hex\":\"%s\",\"ca_alternative\":%s%s}}\n",
      c.network_id, c.transport_stream_id, c.service_id, c.service_type, c.three_digit_number,
      c.remote_control_number, c.broadcaster_id, affiliations.c_str(), c.si_prime_ts_id,
      hex(c.ts_name, c.ts_name_length).c_str(), hex(c.service_name, c.service_name_length).c_str(),
      alternative.c_str(), extra.c_str());
}


int servicescan_command(int argc, char** argv) {
  const char* path = nullptr;
  const char* url = nullptr;
  int type = -1;
  double seconds = 0;
  bool with_board = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--board") {
      with_board = true;
      continue;
    }
    // --board has been handled above; the flags from here on need a value.
    if (i + 1 >= argc) return usage();
    if (flag == "--file") {
      path = argv[++i];
    } else if (flag == "--url") {
      url = argv[++i];
    } else if (flag == "--type") {
      type = std::atoi(argv[++i]);
    } else if (flag == "--seconds") {
      seconds = std::atof(argv[++i]);
      // 0 stands for "not given" in run_scan, so an explicit 0 is refused, as is text that atof
      // turns into 0.
      if (seconds <= 0) return usage();
    } else {
      return usage();
    }
  }
  // The two null tests are equal when both sources or neither were given, so exactly one must be
  // present. The initial -1 makes --type compulsory.
  if ((path == nullptr) == (url == nullptr) || !(type == 0 || type == 2 || type == 3)) return usage();
  return run_scan(path, url, type, seconds, with_board, nullptr);
}

// Appends to out and leaves earlier entries alone. The file is read unpaced and without notices;
// true means that the scan ran, even if it found no channel.
bool collect_channels(const char* path, int type, std::vector<CVantorChannel>* out) {
  return run_scan(path, nullptr, type, 0, false, out) == 0;
}

}  // namespace quarn::receiver_probe
