/*
 * Turns received 192-byte units into a cache of 188-byte packets on disk, and reads such a cache
 * back. While writing, sixteen packets gather in block_ and go out together (16 * 188 = 3008), and
 * each clock reference found adds a pair to an XML tree kept in memory. The writer expects
 * setRawStream() any number of times, then finishStream() for the last partial block, then
 * destruction, which saves the tree as the index. The reader loads the whole index at
 * construction; openStream() then picks a block from the pairs and getRawStream() reads on from
 * there.
 */
#include "disc-writer/app/move/local_contents.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>

#include "disc-writer/base/clock/clock.h"

namespace tolva {
namespace {

// Bounds the search for a free number, so that a folder with nearly all of its 100000 numbers
// taken ends in an unusable object and not in an endless loop.
constexpr int kNumberAttempts = 1000;

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Repeats after a short write or an interrupting signal until every byte is out. A write that
// returns 0 counts as failure, which keeps the loop from spinning; a length of 0 succeeds at once.
bool writeAll(int fd, const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    const ssize_t n = ::write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Fails with EEXIST when the path is taken, and the constructor relies on that errno to try
// another number. The caller owns the descriptor.
int createExclusive(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// "/rec" and five decimal digits: the only stream name the writer gives.
bool isCacheStreamName(const char* text) {
  // The exact length matters as much as the prefix: "/rec00042" passes, while "/rec00042/../x"
  // fails, so a name from an index can't lead to another folder.
  if (std::strncmp(text, "/rec", 4) != 0 || std::strlen(text) != 9) return false;
  for (int i = 4; i < 9; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Text without digits gives 0, so a pair lacking its text or attribute reads as 0.
int64_t decimal(const char* text) { return std::strtoll(text, nullptr, 10); }

}  // namespace

// Adds no separator: the folder comes without a final slash because the names begin with one, as
// in "/a/cache" + "/rec00042.xml". Stream paths are built here too.
void LocalContentsCommon::makeLocalContentXmlFullFileName(const std::string& folder, const std::string& name,
                                                          std::string& out) {
  out = folder + name;
}

// For "/c/rec00042.xml" the last slash is at 2, so the result is "/c" + "/rec00042". When nothing
// is assigned, the parser's stream path stays empty and the cache counts as not ok.
void LocalContentsCommon::makeLocalContentTsFullFileName(const std::string& index_path,
                                                         const std::string& stream_name, std::string& out) {
  if (index_path.find(".xml") == std::string::npos) return;
  const size_t slash = index_path.rfind('/');
  if (slash == std::string::npos || slash < 2) return;
  out = index_path.substr(0, slash) + stream_name;
}

// Any failure returns early with usable_ still false; setRawStream(), finishStream() and getUrl()
// then answer -1.
LocalContentsCreater::LocalContentsCreater(const char* folder, size_t folder_length) {
  if (!folder) return;
  folder_.assign(folder, strnlen(folder, folder_length));
  doc_ = xmlNewDoc(X("1.0"));
  if (!doc_) return;
  // The seed only makes clashes rare. Uniqueness comes from createExclusive(), and a clash merely
  // costs another attempt.
  std::mt19937 random(static_cast<uint32_t>(wall_now().time_since_epoch().count() ^
                                            steady_now().time_since_epoch().count()));
  for (int attempt = 0; attempt < kNumberAttempts && index_fd_ < 0; ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "/rec%05u", static_cast<unsigned>(random() % 100000));
    std::string index_path, stream_path;
    LocalContentsCommon::makeLocalContentXmlFullFileName(folder_, std::string(name) + ".xml", index_path);
    LocalContentsCommon::makeLocalContentXmlFullFileName(folder_, name, stream_path);
    const int index = createExclusive(index_path);
    if (index < 0) {
      // Only a taken name is worth a new number; another error, such as a missing folder, would
      // meet the next number as well.
      if (errno == EEXIST) continue;
      return;
    }
    const int stream = createExclusive(stream_path);
    if (stream < 0) {
      // Saved first because close() and unlink() may overwrite errno, which decides below between
      // a retry and giving up. The index just created is removed so that its number isn't left
      // occupied.
      const int error = errno;
      ::close(index);
      ::unlink(index_path.c_str());
      if (error == EEXIST) continue;
      return;
    }
    // The members are set only once both files exist, so the destructor never meets half a pair; a
    // valid index_fd_ also ends the loop.
    index_fd_ = index;
    stream_fd_ = stream;
    stream_name_ = name;
    index_name_ = std::string(name) + ".xml";
  }
  if (index_fd_ < 0) return;
  root_ = xmlNewNode(nullptr, X("Content"));
  if (!root_) return;
  xmlDocSetRootElement(doc_, root_);
  // The order of these two nodes is part of the format: the parser takes the first element as the
  // stream name and the one after it as the list.
  addNode(root_, "TsFilePath", stream_name_.c_str(), nullptr, nullptr);
  list_ = addNode(root_, "PcrOffsetList", nullptr, nullptr, nullptr);
  usable_ = list_ != nullptr;
}

// The index file stays empty until this point, so a parser opened on it earlier fails. If saving
// fails, the error goes to standard error only, since a destructor has no result to return.
LocalContentsCreater::~LocalContentsCreater() {
  if (usable_ && index_fd_ >= 0) {
    xmlChar* text = nullptr;
    int size = 0;
    // The last argument asks for indented output; the white space it adds comes back as text
    // nodes, which the parser's node helpers skip.
    xmlDocDumpFormatMemoryEnc(doc_, &text, &size, "UTF-8", 1);
    if (!text || !writeAll(index_fd_, text, static_cast<size_t>(size)))
      std::fprintf(stderr, "Failed to save %s\n", index_name_.c_str());
    xmlFree(text);
  } else if (index_fd_ >= 0) {
    // Unusable after taking its number: leave no half cache behind.
    std::string path;
    LocalContentsCommon::makeLocalContentXmlFullFileName(folder_, index_name_, path);
    ::unlink(path.c_str());
    LocalContentsCommon::makeLocalContentXmlFullFileName(folder_, stream_name_, path);
    ::unlink(path.c_str());
  }
  dealloc();
}

// Can be called again without effect. Freeing the document frees root_ and list_ with it, so they
// are only reset. Called before destruction, it discards the tree, and the destructor then has no
// index to write.
void LocalContentsCreater::dealloc() {
  if (stream_fd_ >= 0) ::close(stream_fd_);
  if (index_fd_ >= 0) ::close(index_fd_);
  stream_fd_ = index_fd_ = -1;
  if (doc_) xmlFreeDoc(doc_);
  doc_ = nullptr;
  root_ = list_ = nullptr;
  held_.clear();
  usable_ = false;
}

// The text is added by a separate call because xmlNodeAddContent() takes raw text, whereas content
// given to xmlNewChild() must already be escaped. The new node belongs to the document.
xmlNodePtr LocalContentsCreater::addNode(xmlNodePtr parent, const char* name, const char* text,
                                         const char* attribute_name, const char* attribute_value) {
  xmlNodePtr node = xmlNewChild(parent, nullptr, X(name), nullptr);
  if (!node) return nullptr;
  if (text) xmlNodeAddContent(node, X(text));
  if (attribute_name) xmlNewProp(node, X(attribute_name), X(attribute_value ? attribute_value : ""));
  return node;
}

// A packet has a PCR only if it carries an adaptation field (0x20 in byte 3) of non-zero length
// with the PCR flag (0x10 in byte 5). The outputs are left alone on -1, and either may be null.
int LocalContentsCreater::ReadPCR(const uint8_t* p, size_t length, uint64_t* base, uint32_t* extension) {
  if (!p || length < kCachePacketSize) return -1;
  if (!(p[3] & 0x20) || p[4] == 0 || !(p[5] & 0x10)) return -1;
  // The base has 33 bits: four whole bytes and the top bit of the fifth. Bytes 00 00 00 01 80 give
  // 1 << 1 | 1 = 3.
  const uint64_t b = uint64_t{p[6]} << 25 | uint64_t{p[7]} << 17 | uint64_t{p[8]} << 9 | uint64_t{p[9]} << 1 |
                     uint64_t{p[10]} >> 7;
  if (base) *base = b;
  if (extension) *extension = static_cast<uint32_t>((p[10] & 1) << 8 | p[11]);
  return 0;
}

uint64_t LocalContentsCreater::detectPcr(const uint8_t* packet) {
  uint64_t base = 0;
  uint32_t extension = 0;
  if (ReadPCR(packet, kCachePacketSize, &base, &extension) != 0) return 0;
  // Zero stands for "none seen yet". Pairs are relative to this first base: with 900000 first, a
  // later 990000 is stored as 90000, one second at 90 kHz.
  if (first_pcr_ == 0) first_pcr_ = base;
  char pcr[32], offset[32];
  std::snprintf(pcr, sizeof pcr, "%lld", static_cast<long long>(base - first_pcr_));
  std::snprintf(offset, sizeof offset, "%lld", static_cast<long long>(total_));
  addNode(list_, "PcrOffsetPair", offset, "PCR", pcr);
  return base;
}

// PID 0x1FFF marks stuffing that a transport stream reader discards. Writes 188 bytes, so the
// buffer needs that much room.
void LocalContentsCreater::inputNullPacketIntoBuf(uint8_t* buffer) {
  buffer[0] = 0x47;
  buffer[1] = 0x1F;
  buffer[2] = 0xFF;
  buffer[3] = 0x00;
  std::memset(buffer + 4, 0xFF, kCachePacketSize - 4);
}

// Writes the full 3008 bytes whatever fill_ says, so the caller must have filled the block. fill_
// returns to 0 even on failure, which keeps later packets within block_.
bool LocalContentsCreater::writeBlock() {
  const bool written = writeAll(stream_fd_, block_, kCacheBlockSize);
  fill_ = 0;
  return written;
}

// One complete unit: its packet is the 188 bytes from the first sync byte at offset 4 or
// after within the unit (a packet is never taken from beyond the unit's bytes).
void LocalContentsCreater::appendPacket(const uint8_t* unit, uint64_t* pcr) {
  // With 192-byte units and 188-byte packets the bound admits a single offset, 4 (4 + 188 = 192).
  // A unit without a sync byte there is dropped silently and not counted.
  const uint8_t* packet = nullptr;
  for (size_t at = 4; at + kCachePacketSize <= kCacheUnitSize; ++at) {
    if (unit[at] == 0x47) {
      packet = unit + at;
      break;
    }
  }
  if (!packet) return;
  std::memcpy(block_ + fill_, packet, kCachePacketSize);
  fill_ += kCachePacketSize;
  total_ += kCachePacketSize;
  // Leaves *pcr alone when this packet has none, so over a run of units the caller ends up with
  // the last base found.
  if (const uint64_t base = detectPcr(block_ + fill_ - kCachePacketSize); base != 0) *pcr = base;
}

// With nothing held, 500 bytes give two units and leave 116 bytes in held_; the next call first
// takes 76 bytes to complete that unit.
int LocalContentsCreater::setRawStream(const uint8_t* bytes, size_t length, uint64_t* pcr) {
  if (!pcr || !usable_ || stream_fd_ < 0 || (!bytes && length > 0)) return -1;
  while (length > 0) {
    const uint8_t* unit;
    if (!held_.empty() || length < kCacheUnitSize) {
      const size_t take = std::min(length, kCacheUnitSize - held_.size());
      held_.insert(held_.end(), bytes, bytes + take);
      bytes += take;
      length -= take;
      if (held_.size() < kCacheUnitSize) break;
      unit = held_.data();
    } else {
      unit = bytes;
      bytes += kCacheUnitSize;
      length -= kCacheUnitSize;
    }
    appendPacket(unit, pcr);
    // Cleared only after the packet was copied, since unit points into held_. Units used directly
    // from the input leave it alone.
    if (unit == held_.data()) held_.clear();
    if (fill_ == kCacheBlockSize && !writeBlock()) return -1;
  }
  return 0;
}

// Drops an incomplete unit and pads the last block: after 20 packets, 4 remain and 12 null packets
// follow. Padding counts in total_. The stream is closed even if the write fails, so a second call
// or further input gets -1.
int LocalContentsCreater::finishStream() {
  if (!usable_ || stream_fd_ < 0) return -1;
  held_.clear();
  int result = 0;
  if (fill_ > 0) {
    while (fill_ < kCacheBlockSize) {
      inputNullPacketIntoBuf(block_ + fill_);
      fill_ += kCachePacketSize;
      total_ += kCachePacketSize;
    }
    if (!writeBlock()) result = -1;
  }
  ::close(stream_fd_);
  stream_fd_ = -1;
  return result;
}

// "/rec00042.xml" has 13 characters and needs a capacity of 14; the length reported is 13. The
// folder isn't included.
int LocalContentsCreater::getUrl(char* destination, size_t capacity, size_t* length) {
  if (!usable_ || !destination || index_name_.size() + 1 > capacity) return -1;
  std::memcpy(destination, index_name_.c_str(), index_name_.size() + 1);
  if (length) *length = index_name_.size();
  return 0;
}

LocalContentsParser::LocalContentsParser(const char* index_path, size_t length) {
  if (!index_path) return;
  const std::string path(index_path, strnlen(index_path, length));
  if (path.size() >= kCachePathLimit) return;
  xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  xmlNodePtr name = root ? childrenNodeWithOutOnlyText(root) : nullptr;
  char text[kCachePathLimit];
  // If this check fails, both paths stay empty, so deleteFiles() removes nothing and getLength()
  // gives 0.
  if (name && isNodeNameIs(name, "TsFilePath") && getContent(name, text, sizeof text) && isCacheStreamName(text)) {
    index_path_ = path;
    LocalContentsCommon::makeLocalContentTsFullFileName(path, text, stream_path_);
    if (stream_path_.size() >= kCachePathLimit) stream_path_.clear();
    xmlNodePtr list = nextNodeWithOutOnlyText(name);
    if (list) {
      for (xmlNodePtr pair = childrenNodeWithOutOnlyText(list); pair; pair = nextNodeWithOutOnlyText(pair)) {
        // The node helpers skip text nodes only, so comments and other kinds of node can still
        // arrive here.
        if (pair->type != XML_ELEMENT_NODE || !isNodeNameIs(pair, "PcrOffsetPair")) continue;
        char pcr[32] = "", offset[32] = "";
        if (pair->properties) getContent(pair->properties, pcr, sizeof pcr);
        getContent(pair, offset, sizeof offset);
        pairs_.emplace_back(decimal(pcr), decimal(offset));
      }
      // An empty list is still ok, but then only openStream(0) can succeed.
      ok_ = !stream_path_.empty();
    }
  }
  xmlFreeDoc(doc);
}

LocalContentsParser::~LocalContentsParser() { dealloc(); }

// Keeps both paths, because deleteFiles() calls this first and needs them afterwards.
void LocalContentsParser::dealloc() {
  if (stream_fd_ >= 0) ::close(stream_fd_);
  stream_fd_ = -1;
  pairs_.clear();
  ok_ = false;
}

// Goes by the name libxml2 gives text nodes, "text", so an element of that name would be skipped
// too.
xmlNodePtr LocalContentsParser::nextNodeWithOutOnlyText(xmlNodePtr node) {
  for (node = node ? node->next : nullptr; node; node = node->next)
    if (!node->name || xmlStrcmp(node->name, X("text")) != 0) return node;
  return nullptr;
}

xmlNodePtr LocalContentsParser::childrenNodeWithOutOnlyText(xmlNodePtr node) {
  for (node = node ? node->children : nullptr; node; node = node->next)
    if (!node->name || xmlStrcmp(node->name, X("text")) != 0) return node;
  return nullptr;
}

bool LocalContentsParser::isNodeNameIs(xmlNodePtr node, const char* name) {
  return node && node->name && xmlStrcmp(node->name, X(name)) == 0;
}

bool LocalContentsParser::isNodeNameIs(xmlAttrPtr attribute, const char* name) {
  return attribute && attribute->name && xmlStrcmp(attribute->name, X(name)) == 0;
}

namespace {
// Cuts text that doesn't fit to capacity - 1 bytes and always terminates it. On false, out is
// untouched, so callers that need a default fill it beforehand.
bool firstTextChild(xmlNodePtr child, char* out, size_t capacity) {
  if (!out || capacity == 0 || !child || child->type != XML_TEXT_NODE || !child->content) return false;
  const size_t n = std::min(std::strlen(reinterpret_cast<const char*>(child->content)), capacity - 1);
  std::memcpy(out, child->content, n);
  out[n] = '\0';
  return true;
}
}  // namespace

bool LocalContentsParser::getContent(xmlNodePtr node, char* out, size_t capacity) {
  return node && firstTextChild(node->children, out, capacity);
}

bool LocalContentsParser::getContent(xmlAttrPtr attribute, char* out, size_t capacity) {
  return attribute && firstTextChild(attribute->children, out, capacity);
}

bool LocalContentsParser::getIsOk() { return ok_; }

int LocalContentsParser::openStream(int64_t pcr_offset) {
  if (stream_fd_ >= 0) ::close(stream_fd_);
  stream_fd_ = -1;
  if (stream_path_.empty()) return -1;
  const int fd = ::open(stream_path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (pcr_offset != 0) {
    // Pairs are in stream order, so the last one bounds what can be found; a later position is
    // refused.
    if (pairs_.empty() || pairs_.back().first < pcr_offset) {
      ::close(fd);
      return -1;
    }
    int64_t byte_offset = 0;
    for (const auto& [pcr, offset] : pairs_)
      if (pcr <= pcr_offset) byte_offset = offset;
    // Rounds down to a block start. With pairs (0, 188), (90000, 7708) and (180000, 15228), a
    // request for 100000 picks 7708, and 7708 / 3008 = 2 gives 6016.
    const int64_t block = byte_offset / static_cast<int64_t>(kCacheBlockSize) * kCacheBlockSize;
    if (::lseek(fd, block, SEEK_SET) != block) {
      ::close(fd);
      return -1;
    }
  }
  stream_fd_ = fd;
  return 0;
}

// A capacity of 8000 yields two blocks, 6016 bytes, as a third would need 9024. The end of the
// file and a read error both stop the loop; if nothing was read by then, the result is -1 with a
// length of 0.
int LocalContentsParser::getRawStream(uint8_t* buffer, size_t capacity, size_t* length) {
  if (!buffer || !length || stream_fd_ < 0 || capacity < kCacheBlockSize) return -1;
  size_t got = 0;
  for (;;) {
    size_t block = 0;
    while (block < kCacheBlockSize) {
      const ssize_t n = ::read(stream_fd_, buffer + got + block, kCacheBlockSize - block);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      block += static_cast<size_t>(n);
    }
    got += block;
    if (block < kCacheBlockSize || got + kCacheBlockSize > capacity) break;
  }
  *length = got;
  return got == 0 ? -1 : 0;
}

// Returns 0 even if a file was already gone. Clearing the paths makes a second call harmless and
// openStream() fail.
int LocalContentsParser::deleteFiles() {
  dealloc();
  if (!stream_path_.empty()) ::unlink(stream_path_.c_str());
  if (!index_path_.empty()) ::unlink(index_path_.c_str());
  stream_path_.clear();
  index_path_.clear();
  return 0;
}

// Adds the sizes of stream and index; a file that can't be examined counts as 0.
uint64_t LocalContentsParser::getLength() {
  uint64_t total = 0;
  struct stat st {};
  if (!stream_path_.empty() && ::stat(stream_path_.c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_size);
  if (!index_path_.empty() && ::stat(index_path_.c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_size);
  return total;
}

}  // namespace tolva
