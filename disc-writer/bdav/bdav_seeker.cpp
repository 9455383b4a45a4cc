/*
 * Carries one clip from the choice of its number to its entry in the disc's database.
 * OpenTargetFile picks the number, makes an empty stream file and starts an analysis handle;
 * SeekStream feeds that handle; FlushInformation ends the analysis, passes its result to the
 * author and deletes the handle. Without a handle SeekStream and FlushInformation fail, so a
 * successful open must come first, and again after each flush.
 */
#include "disc-writer/bdav/bdav_seeker.h"

#include "disc-writer/bdav/bdav_author.h"
#include "disc-writer/bdav/database_directory.h"
#include "disc-writer/bdav/seek/bdavs.h"

namespace {

// Flags of GetFileObject: create the file as a real-time stream file.
constexpr uint32_t kCreateStreamFile = 5;

}  // namespace

CBDAVSeeker::CBDAVSeeker(IUnknown*, const QV_STREAM_CONFIG* config, HRESULT* result)
    : m_streamMode(config && config->bdavMode == 1 ? 1 : 0) {
  if (result) *result = S_OK;
}

CBDAVSeeker::~CBDAVSeeker() { DeleteHandle(); }

void CBDAVSeeker::DeleteHandle() {
  if (m_handle) BDAVS_deleteHandle(m_handle);
  m_handle = nullptr;
}

HRESULT CBDAVSeeker::OpenTargetFile(IQvFileSystem* fileSystem, IQvFileObject** file) {
  if (!fileSystem || !file) return E_POINTER;
  *file = nullptr;
  DeleteHandle();
  m_dataSeen = 0;
  m_bytes = 0;

  CBDAVDirectoryLoader names;
  _BDAV_CREATED_DISC_INFO* listed = nullptr;
  if (names.GetBDAVClipInfoFileNameList(fileSystem, &listed) != S_OK) return E_FAIL;
  const uint32_t number = names.GetEmptyClipID();
  if (number == 0) return E_FAIL;
  // Room for five digits, ".m2ts" and the terminator, as in "00001.m2ts".
  char name[11] = {};
  CBDAVNameTool::From_ul_to_ISO646(name, number, ".m2ts");
  // Number and path are kept before the file is made, so that CancelTargetFile can remove it even
  // if a later step of the opening fails.
  m_clipNumber = number;
  m_path = std::string("\\BDAV\\STREAM\\") + name;

  IQvFileObject* target = nullptr;
  if (fileSystem->GetFileObject(m_path.c_str(), kCreateStreamFile, &target) != S_OK || !target) return E_FAIL;
  // A stream file of this number without its clip information is what a crash or a failed
  // authoring left: the new clip starts it again from its first byte, so that no stale bytes
  // lie before the packets its clip information describes.
  uint64_t size = 0, position = 0;
  bool ok = target->GetSize(&size) == S_OK;
  if (ok && size != 0) ok = target->SetSize(0) == S_OK;
  if (ok) ok = target->SetPosition(0, 0, &position) == S_OK;

  if (ok) {
    BDAVS_HANDLE handle = nullptr;
    ok = BDAVS_createSeekHdl(&handle) == 0 && handle;
    if (ok) {
      // Stored before it is configured, so that DeleteHandle on the failure path below also frees
      // a handle that refused its configuration.
      m_handle = handle;
      _BDAVS_CONFIGURE configure;
      configure.collection_mode = 0;
      configure.stream_mode = m_streamMode;
      configure.tu_interval = 0;
      ok = BDAVS_setConfigure(handle, 1, &configure, 0) == 0 && BDAVS_detectConfigure(handle) == 0;
    }
  }
  if (!ok) {
    DeleteHandle();
    target->Release();
    return E_FAIL;
  }
  *file = target;
  return S_OK;
}

HRESULT CBDAVSeeker::SeekStream(uint8_t* data, uint32_t length, const QVST_DATA_BUFFER::Ext*) {
  if (!m_handle) return E_FAIL;
  if (length != 0) {
    if (!data) return E_FAIL;
    // Set before the analysis runs: a block that fails there still counts as data, and the flush
    // will not take the clip for an empty one.
    m_dataSeen = 1;
    if (BDAVS_seekStream(m_handle, data, length, 0) != 0) return E_FAIL;
  }
  m_bytes += length;
  return S_OK;
}

HRESULT CBDAVSeeker::FlushInformation(IQvFileSystem* fileSystem, QV_STREAM_CONFIG* config, QV_WROTE_INFO*) {
  if (!m_handle) return E_FAIL;
  HRESULT made = S_OK;
  BDAV_AUTHOR::CBDAVAuthor author(made);
  HRESULT hr = S_OK;
  if (m_dataSeen) {
    _BDAVS_ATC_STREAM_INFO* info = nullptr;
    // The null block with a last argument of 1 ends the analysis, and only then is the result
    // fetched. The handle is deleted after DoAuthor has used that result.
    if (BDAVS_seekStream(m_handle, nullptr, 0, 1) != 0 || BDAVS_getProperty(m_handle, &info) != 0 || !info ||
        author.DoAuthor(fileSystem, info, m_clipNumber, config, &m_playTime) != S_OK)
      hr = E_FAIL;
  } else if (fileSystem) {
    fileSystem->Remove(m_path.c_str());
  }
  DeleteHandle();
  return hr;
}

HRESULT CBDAVSeeker::CancelTargetFile(IQvFileSystem* fileSystem) {
  if (fileSystem && !m_path.empty()) fileSystem->Remove(m_path.c_str());
  return S_OK;
}
