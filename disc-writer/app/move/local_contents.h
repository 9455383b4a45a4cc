// The local cache of one recording: a stream file of 3008-byte blocks of 188-byte packets and
// an XML index that names it and lists where the PCRs occur, both in the cache folder under a
// five-digit number n: "/rec%05d.xml" and "/rec%05d". LocalContentsCreater writes a cache from
// the received 192-byte units; LocalContentsParser reads it back block by block and deletes it.
// Results: 0, or -1.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tolva {

inline constexpr size_t kCacheBlockSize = 3008;
inline constexpr size_t kCachePacketSize = 188;
inline constexpr size_t kCacheUnitSize = 192;
inline constexpr size_t kCachePathLimit = 4096;

class LocalContentsCommon {
 public:
  // folder followed directly by name.
  static void makeLocalContentXmlFullFileName(const std::string& folder, const std::string& name, std::string& out);
  // Only for an index path holding ".xml": the index path up to its last "/" (at position 2 or
  // later) followed by the stream name; otherwise `out` is left alone.
  static void makeLocalContentTsFullFileName(const std::string& index_path, const std::string& stream_name,
                                             std::string& out);
};

// Writes one recording's cache. Both files of the number are taken atomically (O_EXCL, never
// through a link, mode 0600) at construction; the index is written at destruction.
class LocalContentsCreater {
 public:
  LocalContentsCreater(const char* folder, size_t folder_length);
  ~LocalContentsCreater();
  LocalContentsCreater(const LocalContentsCreater&) = delete;
  LocalContentsCreater& operator=(const LocalContentsCreater&) = delete;

  virtual xmlNodePtr addNode(xmlNodePtr parent, const char* name, const char* text, const char* attribute_name,
                             const char* attribute_value);
  // The PCR base of the packet, or 0; on a PCR adds a "PcrOffsetPair".
  virtual uint64_t detectPcr(const uint8_t* packet);
  virtual int ReadPCR(const uint8_t* packet, size_t length, uint64_t* base, uint32_t* extension);
  virtual void dealloc();
  // Appends received 192-byte units (split anywhere); `pcr` receives the last PCR base found.
  virtual int setRawStream(const uint8_t* bytes, size_t length, uint64_t* pcr);
  virtual int finishStream();
  // The index name ("/rec%05d.xml") with its terminator.
  virtual int getUrl(char* destination, size_t capacity, size_t* length);

  static void inputNullPacketIntoBuf(uint8_t* buffer);

  bool usable() const { return usable_; }
  uint64_t bytesWritten() const { return total_; }
  const std::string& indexName() const { return index_name_; }

 private:
  void appendPacket(const uint8_t* unit, uint64_t* pcr);
  bool writeBlock();

  xmlDocPtr doc_ = nullptr;
  xmlNodePtr root_ = nullptr;
  xmlNodePtr list_ = nullptr;
  std::string folder_;
  std::string stream_name_;
  std::string index_name_;
  int stream_fd_ = -1;
  int index_fd_ = -1;
  uint8_t block_[kCacheBlockSize];
  uint32_t fill_ = 0;
  uint64_t total_ = 0;
  uint64_t first_pcr_ = 0;
  std::vector<uint8_t> held_;
  bool usable_ = false;
};

// Reads one recording's cache back. The stream name of the index must be what the writer
// writes ("/rec" and five digits); any other leaves the stream path empty, so that nothing
// outside the cache folder is opened or deleted.
class LocalContentsParser {
 public:
  LocalContentsParser(const char* index_path, size_t length);
  ~LocalContentsParser();
  LocalContentsParser(const LocalContentsParser&) = delete;
  LocalContentsParser& operator=(const LocalContentsParser&) = delete;

  virtual xmlNodePtr nextNodeWithOutOnlyText(xmlNodePtr node);
  virtual xmlNodePtr childrenNodeWithOutOnlyText(xmlNodePtr node);
  virtual bool isNodeNameIs(xmlNodePtr node, const char* name);
  virtual bool isNodeNameIs(xmlAttrPtr attribute, const char* name);
  virtual bool getContent(xmlNodePtr node, char* out, size_t capacity);
  virtual bool getContent(xmlAttrPtr attribute, char* out, size_t capacity);
  virtual void dealloc();
  // Opens the stream at the block holding the last PCR at most `pcr_offset` (90 kHz from the
  // stream's first PCR); 0 reads from the start.
  virtual int openStream(int64_t pcr_offset);
  // Whole blocks into the buffer (capacity at least one block).
  virtual int getRawStream(uint8_t* buffer, size_t capacity, size_t* length);
  virtual bool getIsOk();
  virtual int deleteFiles();
  virtual uint64_t getLength();

  const std::vector<std::pair<int64_t, int64_t>>& pairs() const { return pairs_; }
  const std::string& streamPath() const { return stream_path_; }

 private:
  bool ok_ = false;
  std::vector<std::pair<int64_t, int64_t>> pairs_;
  int stream_fd_ = -1;
  std::string stream_path_;
  std::string index_path_;
};

}  // namespace tolva
