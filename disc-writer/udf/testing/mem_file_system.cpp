/*
 * Keeps a tree of directories and files in memory and serves it both to test code and through the
 * IQv interfaces. One State holds the tree, the free space and the injected failures; the file
 * system and the MemFile and MemDir objects it hands out share it, so an object may outlive the
 * file system. Calls that look a path up bring it through Normal to a key of a flat map. A MemFile
 * shares its byte vector with the tree's node, so a write shows in file() at once. Growth through
 * a MemFile is charged to the free space with Allow and Take, while put_file bypasses that
 * accounting.
 */
#include "disc-writer/udf/testing/mem_file_system.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

namespace fs = std::filesystem;

// The tree is a flat map from whole path to Node, with each directory also listing its children's
// names. The two must change together: a path other than the root has one node here and one entry
// in its parent's children. Mkdir, CreateFile and Unlink are the places that keep them in step.
struct MemFileSystem::State {
  // For a directory data stays null, so test directory before following data. For a file the
  // vector is shared with the MemFiles open on it, which is why Unlink can drop the node while
  // they go on using the bytes.
  struct Node {
    bool directory = false;
    std::shared_ptr<std::vector<uint8_t>> data;  // files
    std::vector<std::string> children;           // directories: names, in the order made
  };
  std::map<std::string, Node> nodes;  // "" is the root
  bool limited = false;
  uint64_t free = 0;
  bool reverse = false;
  // Running totals of the calls made, which Count compares with the absolute call number kept in
  // each Failure. GetSize and SetSize share the sizes counter.
  uint64_t opens = 0, writes = 0, sizes = 0;
  Failure open_failure, write_failure, size_failure;
  int live = 0;
  std::map<std::string, uint32_t> opened;
  std::vector<int32_t> locks;

  // The root must exist from the start: Mkdir ends its recursion there, and the parent of "\a" is
  // looked up as "".
  State() { nodes[""].directory = true; }

  // "\a\b\" and "a\b" both become "\a\b"; the root is "".
  static std::string Normal(const char* path) {
    // Strips every trailing backslash but adds at most one in front, and leaves doubled ones
    // inside the path alone. Case is kept, so "\BDAV" and "\bdav" are different keys.
    std::string p(path);
    while (!p.empty() && p.back() == '\\') p.pop_back();
    if (!p.empty() && p.front() != '\\') p.insert(p.begin(), '\\');
    return p;
  }
  // Expects a normalized path. For "\a" the last backslash is at 0, which gives the root ""; for
  // "\a\b" it is at 2, which gives "\a", and Name gives "b".
  static std::string Parent(const std::string& p) { return p.substr(0, p.rfind('\\')); }
  static std::string Name(const std::string& p) { return p.substr(p.rfind('\\') + 1); }

  // Climbs to the nearest existing ancestor before it makes anything, so a path that runs through
  // a file answers false with no directory half made. A directory that is already there counts as
  // success.
  bool Mkdir(const std::string& p) {
    if (p.empty()) return true;
    auto it = nodes.find(p);
    if (it != nodes.end()) return it->second.directory;
    if (!Mkdir(Parent(p))) return false;
    nodes[p].directory = true;
    nodes[Parent(p)].children.push_back(Name(p));
    return true;
  }
  // The caller must have found that p is absent. On an existing path this would list the name
  // twice in the parent and replace the node's data. Answers null for the root and for a parent
  // that is missing or is a file.
  Node* CreateFile(const std::string& p) {
    auto parent = nodes.find(Parent(p));
    if (p.empty() || parent == nodes.end() || !parent->second.directory) return nullptr;
    parent->second.children.push_back(Name(p));
    Node& node = nodes[p];
    node.data = std::make_shared<std::vector<uint8_t>>();
    return &node;
  }
  // Takes the entry out of the tree without touching the free space, because Rename keeps the
  // bytes in use; Remove gives them back itself.
  void Unlink(const std::string& p) {
    auto& children = nodes[Parent(p)].children;
    children.erase(std::remove(children.begin(), children.end(), Name(p)), children.end());
    nodes.erase(p);
  }
  // Counts one call and answers the failure injected for it, or S_OK.
  static HRESULT Count(uint64_t& calls, Failure& failure) {
    ++calls;
    // The failure fires once and is then cleared. With 4 opens made, fail_open(2) stores 6: the
    // fifth open passes, the sixth fails, and the seventh passes again.
    if (failure.at != 0 && calls == failure.at) {
      failure.at = 0;
      return failure.result;
    }
    return S_OK;
  }
  // Growth of a file by `bytes`: how much of it the free space allows.
  uint64_t Allow(uint64_t bytes) const { return limited ? std::min(bytes, free) : bytes; }
  // Does not check the amount. SetSize refuses growth that Allow cuts short before it calls this.
  void Take(uint64_t bytes) {
    if (limited) free -= bytes;
  }
  void Give(uint64_t bytes) {
    if (limited) free += bytes;
  }
};

namespace {

bool SameIID(const CFUUIDBytes& iid, const GUID& guid) { return IsEqualIID(iid, guid); }

// The reference count of a file or listing object, counted among the file system's live
// objects until its last release.
template <class Interface>
class Counted : public Interface {
 public:
  // Counts through the member state_, since the parameter has already been moved from. The object
  // starts with a count of 1, which is the reference its receiver must release.
  explicit Counted(std::shared_ptr<MemFileSystem::State> state) : state_(std::move(state)) { ++state_->live; }
  HRESULT QueryInterface(CFUUIDBytes iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!SameIID(iid, IID_IUnknown)) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IUnknown*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++count_; }
  ULONG Release() override {
    // The count is kept in a local because the members are gone after the delete. The live total
    // goes down first, while state_ can still be reached.
    const ULONG left = --count_;
    if (left == 0) {
      --state_->live;
      delete this;
    }
    return left;
  }

 protected:
  virtual ~Counted() = default;
  std::shared_ptr<MemFileSystem::State> state_;

 private:
  ULONG count_ = 1;
};

// An open file: the shared bytes and a position of its own. Two objects open on one path see each
// other's writes and size changes but move independently.
class MemFile final : public Counted<IQvFileObject> {
 public:
  MemFile(std::shared_ptr<MemFileSystem::State> state, std::shared_ptr<std::vector<uint8_t>> data)
      : Counted(std::move(state)), data_(std::move(data)) {}

  HRESULT GetSize(uint64_t* size) override {
    if (!size) return E_POINTER;
    if (HRESULT hr = MemFileSystem::State::Count(state_->sizes, state_->size_failure); hr != S_OK) return hr;
    *size = data_->size();
    return S_OK;
  }
  // Growth is all or nothing, unlike Write: if the free space cannot cover it, the file stays as
  // it was. Added bytes are zeros. The position is not moved, so after shrinking it can lie past
  // the end, where Read gives 0 bytes.
  HRESULT SetSize(uint64_t size) override {
    if (HRESULT hr = MemFileSystem::State::Count(state_->sizes, state_->size_failure); hr != S_OK) return hr;
    const uint64_t now = data_->size();
    // The largest value asks for all free space: a file of 10 bytes with 30 free becomes 40 and
    // leaves none free.
    if (size == std::numeric_limits<uint64_t>::max()) {
      if (!state_->limited) return E_FAIL;  // "all free space" of an unlimited medium
      size = now + state_->free;
    }
    if (size > now) {
      if (state_->Allow(size - now) < size - now) return E_FAIL;
      state_->Take(size - now);
    } else {
      state_->Give(now - size);
    }
    data_->resize(size);
    return S_OK;
  }
  HRESULT Read(uint8_t* buffer, uint32_t length, uint32_t* read) override {
    if (!buffer && length) return E_POINTER;
    // At or past the end this reads 0 bytes and still answers S_OK, so a caller notices the end by
    // the count in read.
    const uint64_t n = position_ < data_->size() ? std::min<uint64_t>(length, data_->size() - position_) : 0;
    if (n) std::memcpy(buffer, data_->data() + position_, n);
    position_ += n;
    if (read) *read = static_cast<uint32_t>(n);
    return S_OK;
  }
  HRESULT Write(const uint8_t* buffer, uint32_t length, uint32_t* written) override {
    // Cleared before the checks, so that a failed call reports 0 bytes written.
    if (written) *written = 0;
    if (!buffer && length) return E_POINTER;
    // An injected failure returns here, before the bytes, the position or the free space have
    // changed.
    if (HRESULT hr = MemFileSystem::State::Count(state_->writes, state_->write_failure); hr != S_OK) return hr;
    const uint64_t size = data_->size();
    uint64_t n = length;
    if (position_ + length > size) {
      // What the free space lets the file grow to, from its end (a gap up to the position
      // counts as growth too).
      const uint64_t reach = size + state_->Allow(position_ + length - size);
      // For example, with size 10, position 8, length 6 and 1 byte free, the growth wanted is 4
      // and 1 is allowed. reach is then 11 and n is 3: two bytes overwrite, one extends the file,
      // and the answer is 1.
      n = reach > position_ ? std::min<uint64_t>(length, reach - position_) : 0;
      if (position_ + n > size) {
        state_->Take(position_ + n - size);
        data_->resize(position_ + n);
      }
    }
    if (n) std::memcpy(data_->data() + position_, buffer, n);
    position_ += n;
    if (written) *written = static_cast<uint32_t>(n);
    // A short write is not an error code but 1, and the position has moved past the part that was
    // stored.
    return n == length ? S_OK : 1;
  }
  HRESULT SetPosition(int64_t offset, int32_t origin, uint64_t* position) override {
    if (!position) return E_POINTER;
    // An origin other than QV_SEEK_SET and QV_SEEK_CUR counts from the end. A result below 0 is
    // clamped to 0, and one past the end is accepted without growing the file.
    const int64_t base = origin == QV_SEEK_SET   ? 0
                         : origin == QV_SEEK_CUR ? static_cast<int64_t>(position_)
                                                 : static_cast<int64_t>(data_->size());
    position_ = static_cast<uint64_t>(std::max<int64_t>(0, base + offset));
    *position = position_;
    return S_OK;
  }

 private:
  std::shared_ptr<std::vector<uint8_t>> data_;
  uint64_t position_ = 0;
};

// A listing over a copy of the names taken when it was opened, so entries made or removed later do
// not disturb it.
class MemDir final : public Counted<IQvDirObject> {
 public:
  MemDir(std::shared_ptr<MemFileSystem::State> state, std::vector<std::string> names)
      : Counted(std::move(state)), names_(std::move(names)) {}
  HRESULT GetNext(char* name, uint32_t nameSize) override {
    if (!name || nameSize == 0) return E_POINTER;
    // The end of the listing is answered with 1 and leaves name as it was.
    if (next_ >= names_.size()) return 1;
    const std::string& n = names_[next_++];
    // A name too long for the buffer is cut without notice, keeping room for the terminator: with
    // nameSize 5, "00001.rpls" comes back as "0000".
    const size_t len = std::min<size_t>(n.size(), nameSize - 1);
    std::memcpy(name, n.data(), len);
    name[len] = '\0';
    return S_OK;
  }
  HRESULT Rewind() override {
    next_ = 0;
    return S_OK;
  }

 private:
  std::vector<std::string> names_;
  size_t next_ = 0;
};

// A tree name that is safe as one host path component.
bool PlainName(const std::string& name) {
  // Used by save_tree for each part of a path: "..", "." or a slash would make the host path name
  // something other than one entry below the folder.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

MemFileSystem::MemFileSystem() : state_(std::make_shared<State>()) {}
MemFileSystem::~MemFileSystem() = default;

bool MemFileSystem::mkdir(const std::string& path) { return state_->Mkdir(State::Normal(path.c_str())); }

bool MemFileSystem::exists(const std::string& path) const {
  return state_->nodes.count(State::Normal(path.c_str())) != 0;
}

bool MemFileSystem::is_directory(const std::string& path) const {
  auto it = state_->nodes.find(State::Normal(path.c_str()));
  return it != state_->nodes.end() && it->second.directory;
}

// The pointer refers to the live bytes, not a copy: later writes show through it, and it must not
// be used once the file is removed and its last MemFile released.
const std::vector<uint8_t>* MemFileSystem::file(const std::string& path) const {
  auto it = state_->nodes.find(State::Normal(path.c_str()));
  return it == state_->nodes.end() || it->second.directory ? nullptr : it->second.data.get();
}

// Replaces the contents inside the existing vector, so files already open see the new bytes. It
// neither takes nor gives free space, and silently does nothing when the path is a directory or
// runs through a file.
void MemFileSystem::put_file(const std::string& path, std::vector<uint8_t> bytes) {
  const std::string p = State::Normal(path.c_str());
  state_->Mkdir(State::Parent(p));
  auto it = state_->nodes.find(p);
  State::Node* node = it != state_->nodes.end() ? &it->second : state_->CreateFile(p);
  if (!node || node->directory) return;
  *node->data = std::move(bytes);
}

std::vector<std::string> MemFileSystem::files() const {
  std::vector<std::string> out;
  for (const auto& [path, node] : state_->nodes)
    if (!node.directory) out.push_back(path);
  return out;
}

void MemFileSystem::set_free_space(uint64_t bytes) {
  state_->limited = true;
  state_->free = bytes;
}
uint64_t MemFileSystem::free_space() const {
  return state_->limited ? state_->free : std::numeric_limits<uint64_t>::max();
}
void MemFileSystem::set_reverse_listing(bool reverse) { state_->reverse = reverse; }
// nth counts from now and is turned into an absolute call number here. A new call replaces a
// failure still pending for the same operation.
void MemFileSystem::fail_open(uint64_t nth, HRESULT result) { state_->open_failure = {state_->opens + nth, result}; }
void MemFileSystem::fail_write(uint64_t nth, HRESULT result) { state_->write_failure = {state_->writes + nth, result}; }
void MemFileSystem::fail_size(uint64_t nth, HRESULT result) { state_->size_failure = {state_->sizes + nth, result}; }
int MemFileSystem::live_objects() const { return state_->live; }
int64_t MemFileSystem::opened_with(const std::string& path) const {
  auto it = state_->opened.find(State::Normal(path.c_str()));
  return it == state_->opened.end() ? -1 : int64_t{it->second};
}
const std::vector<int32_t>& MemFileSystem::lock_calls() const { return state_->locks; }
ULONG MemFileSystem::reference_count() const { return count_; }

// Adds to the tree already there, replacing files of the same path. When it answers false, what
// was loaded up to that point stays.
bool MemFileSystem::load_tree(const std::string& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return false;
  // Depth first, each folder's entries by name, so that listings are the same on every host.
  std::vector<std::pair<fs::path, std::string>> pending{{fs::path(dir), ""}};
  while (!pending.empty()) {
    // Copies, not references, because pop_back destroys the element they come from.
    auto [host, tree] = pending.back();
    pending.pop_back();
    std::vector<fs::directory_entry> entries;
    // A folder that cannot be opened sets ec and gives an empty range, so the test after the loop
    // catches it.
    for (const auto& e : fs::directory_iterator(host, ec)) entries.push_back(e);
    if (ec) return false;
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    std::vector<std::pair<fs::path, std::string>> sub;
    for (const auto& e : entries) {
      const std::string path = tree + "\\" + e.path().filename().string();
      if (e.is_directory(ec)) {
        state_->Mkdir(path);
        sub.emplace_back(e.path(), path);
      } else if (e.is_regular_file(ec)) {
        std::ifstream in(e.path(), std::ios::binary);
        if (!in) return false;
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        put_file(path, std::move(bytes));
      }
    }
    // Pushed in reverse because the back is taken next: folders A and B are stored as B, A, and A
    // is visited first.
    pending.insert(pending.end(), sub.rbegin(), sub.rend());
  }
  return true;
}

bool MemFileSystem::save_tree(const std::string& dir) const {
  std::error_code ec;
  for (const auto& [path, node] : state_->nodes) {
    if (path.empty()) continue;
    fs::path host(dir);
    // Starts after the leading backslash. For "\a\b" the parts are [1,2) "a" and [3,4) "b"; start
    // then becomes 5, past the size of 4, and the loop ends.
    size_t start = 1;
    while (start <= path.size()) {
      const size_t end = std::min(path.find('\\', start), path.size());
      const std::string part = path.substr(start, end - start);
      // A refused name ends the whole save, leaving on the host what was written for earlier
      // paths.
      if (!PlainName(part)) return false;
      host /= part;
      start = end + 1;
    }
    if (node.directory) {
      fs::create_directories(host, ec);
      if (ec) return false;
    } else {
      // ec is not looked at here: if the folder could not be made, the stream fails to open and
      // the test below answers false.
      fs::create_directories(host.parent_path(), ec);
      std::ofstream out(host, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(node.data->data()), static_cast<std::streamsize>(node.data->size()));
      if (!out) return false;
    }
  }
  return true;
}

HRESULT MemFileSystem::QueryInterface(CFUUIDBytes iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (SameIID(iid, IID_IUnknown) || SameIID(iid, IID_IQvFileSystem)) {
    AddRef();
    *out = static_cast<IQvFileSystem*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}
ULONG MemFileSystem::AddRef() { return ++count_; }
// Stops at 0 and never deletes, so surplus releases do not wrap the count.
ULONG MemFileSystem::Release() { return count_ > 0 ? --count_ : 0; }

HRESULT MemFileSystem::GetFileObject(const char* path, uint32_t flags, IQvFileObject** out) {
  if (!path || !out) return E_POINTER;
  *out = nullptr;
  // Counted before the lookup, so an open that then fails for a missing file also uses up a
  // number.
  if (HRESULT hr = State::Count(state_->opens, state_->open_failure); hr != S_OK) return hr;
  const std::string p = State::Normal(path);
  auto it = state_->nodes.find(p);
  State::Node* node = nullptr;
  if (it != state_->nodes.end()) {
    if (it->second.directory) return E_FAIL;
    node = &it->second;
  } else {
    // An existing file opened with the create flag keeps its contents; the flag matters only when
    // the path is absent.
    if (!(flags & QV_FILE_CREATE)) return E_FAIL;
    node = state_->CreateFile(p);
    if (!node) return E_FAIL;
  }
  // Recorded only for opens that succeed, under the normalized path; a later open of the same path
  // overwrites it.
  state_->opened[p] = flags;
  *out = new MemFile(state_, node->data);
  return S_OK;
}

HRESULT MemFileSystem::GetDirObject(const char* path, uint32_t, IQvDirObject** out) {
  if (!path || !out) return E_POINTER;
  *out = nullptr;
  auto it = state_->nodes.find(State::Normal(path));
  if (it == state_->nodes.end() || !it->second.directory) return E_FAIL;
  std::vector<std::string> names = it->second.children;
  // The order is fixed when the listing is opened, so set_reverse_listing does not affect listings
  // already handed out.
  if (state_->reverse) std::reverse(names.begin(), names.end());
  *out = new MemDir(state_, std::move(names));
  return S_OK;
}

HRESULT MemFileSystem::GetTotalSize(uint64_t* bytes) {
  if (!bytes) return E_POINTER;
  uint64_t used = 0;
  for (const auto& [path, node] : state_->nodes)
    if (!node.directory) used += node.data->size();
  *bytes = used + free_space();
  return S_OK;
}

HRESULT MemFileSystem::GetFreeSize(uint64_t* bytes) {
  if (!bytes) return E_POINTER;
  *bytes = free_space();
  return S_OK;
}

// Moves files only, never directories, and does not replace an existing target. The target's
// directory must already exist.
HRESULT MemFileSystem::Rename(const char* path, const char* newPath) {
  if (!path || !newPath) return E_POINTER;
  const std::string from = State::Normal(path), to = State::Normal(newPath);
  auto it = state_->nodes.find(from);
  if (it == state_->nodes.end() || it->second.directory || state_->nodes.count(to)) return E_FAIL;
  auto data = it->second.data;
  // The new node is made before the old one is unlinked, so a failure here leaves the source in
  // place. The vector itself moves over, and open MemFiles keep working on it.
  State::Node* node = state_->CreateFile(to);
  if (!node) return E_FAIL;
  node->data = std::move(data);
  state_->Unlink(from);
  return S_OK;
}

HRESULT MemFileSystem::Remove(const char* path) {
  if (!path) return E_POINTER;
  const std::string p = State::Normal(path);
  auto it = state_->nodes.find(p);
  // The root cannot be removed, nor can a directory that still has children.
  if (it == state_->nodes.end() || p.empty()) return E_FAIL;
  if (it->second.directory) {
    if (!it->second.children.empty()) return E_FAIL;
  } else {
    // The file's whole size returns to the free space at once, even if a MemFile still holds the
    // bytes.
    state_->Give(it->second.data->size());
  }
  state_->Unlink(p);
  return S_OK;
}

HRESULT MemFileSystem::GetFormatType(uint32_t* formatKind) {
  if (!formatKind) return E_POINTER;
  *formatKind = 1;
  return S_OK;
}
HRESULT MemFileSystem::LockDrive(int32_t lock) {
  state_->locks.push_back(lock);
  return S_OK;
}
// The four writing brackets below succeed and keep no record, so their order or pairing is not
// checked here.
HRESULT MemFileSystem::PrepareWriting() { return S_OK; }
HRESULT MemFileSystem::FinishWriting(uint32_t) { return S_OK; }
HRESULT MemFileSystem::BeginStreamWriting() { return S_OK; }
HRESULT MemFileSystem::EndStreamWriting() { return S_OK; }

// From here on the out parameters are left untouched, so a caller must look at the result before
// using them.
HRESULT MemFileSystem::GetAvailableDrives(uint8_t, uint32_t*) { return kNotImplemented; }
HRESULT MemFileSystem::GetDriveName(uint8_t, uint32_t, char*, uint32_t) { return kNotImplemented; }
HRESULT MemFileSystem::SelectDrive(uint8_t, uint32_t, uint32_t, uint32_t*, uint32_t*) { return kNotImplemented; }
HRESULT MemFileSystem::SetEventSink(IQvBurningEvent*) { return kNotImplemented; }
HRESULT MemFileSystem::GetCurrentDiscInfo(uint32_t*, uint32_t*, uint32_t*, uint16_t*, uint8_t*) { return kNotImplemented; }
HRESULT MemFileSystem::CheckFormatStatus(int32_t*, int32_t*) { return kNotImplemented; }
HRESULT MemFileSystem::CheckAndPrepareDirectories(uint32_t) { return kNotImplemented; }
HRESULT MemFileSystem::GetAVFormatType(uint32_t*) { return kNotImplemented; }
HRESULT MemFileSystem::FormatMedium(uint32_t) { return kNotImplemented; }
HRESULT MemFileSystem::FixupVolume(uint32_t) { return kNotImplemented; }
HRESULT MemFileSystem::LoadEjectMedium(int32_t) { return kNotImplemented; }
HRESULT MemFileSystem::SetDrivePollingInterval(uint32_t) { return kNotImplemented; }
HRESULT MemFileSystem::SetEventThreadPriority(int32_t) { return kNotImplemented; }
HRESULT MemFileSystem::GetAvailableWriteSpeeds(uint32_t*) { return kNotImplemented; }
HRESULT MemFileSystem::GetWritingSpeedInfo(uint32_t, uint32_t*, uint32_t*, uint32_t*) { return kNotImplemented; }
HRESULT MemFileSystem::GetExtendedFileEntry(const char*, int32_t*) { return kNotImplemented; }
HRESULT MemFileSystem::RemountMedium(uint32_t*) { return kNotImplemented; }
HRESULT MemFileSystem::SetDiscCloseType(uint8_t) { return kNotImplemented; }
HRESULT MemFileSystem::SetDVDRTempPath(const char*) { return kNotImplemented; }
HRESULT MemFileSystem::GetDVDRTempPath(char*, uint32_t, uint32_t*) { return kNotImplemented; }
HRESULT MemFileSystem::GetCurrentDiscInfo3(uint32_t*, uint32_t*, uint32_t*) { return kNotImplemented; }
