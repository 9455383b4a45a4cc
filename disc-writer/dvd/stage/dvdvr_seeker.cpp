#include "disc-writer/dvd/stage/dvdvr_seeker.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "disc-writer/base/stream/qv_dprintf.h"
#include "disc-writer/dvd/stage/dvdvr_seeker_err.h"
#include "disc-writer/dvd/stage/dvdvr_titles.h"
#include "disc-writer/dvd/vrlib/rtr_vmg.h"

namespace {

constexpr int32_t kA = -10000, kS = -20000, kP = -30000;
constexpr uint32_t kOpenRead = 0, kOpenWrite = 3, kOpenStream = 5;
constexpr uint32_t kPad = 0x8000;
constexpr uint64_t kSector = 2048;

// Scoped holders of the library's handles: created in the constructor (a failure raises),
// deleted in the destructor on every path.
struct AuthHandle {
  DVDVR_A_HANDLE h = nullptr;
  AuthHandle() { CheckDvdvr("DVDVR_A_createHandle()", kA, DVDVR_A_createHandle(&h)); }
  ~AuthHandle() {
    if (h) DVDVR_A_releaseMemory(h), DVDVR_A_deleteHandle(h);
  }
  AuthHandle(const AuthHandle&) = delete;
  AuthHandle& operator=(const AuthHandle&) = delete;
};
struct PlstHandle {
  DVDVR_P_HANDLE h = nullptr;
  PlstHandle() { CheckDvdvr("DVDVR_P_createHandle()", kP, DVDVR_P_createHandle(&h)); }
  ~PlstHandle() {
    if (h) DVDVR_P_releaseMemory(h), DVDVR_P_deleteHandle(h);
  }
  PlstHandle(const PlstHandle&) = delete;
  PlstHandle& operator=(const PlstHandle&) = delete;
};

// Runs an operation so that nothing leaves it: the seeker's error answers its result, memory
// E_OUTOFMEMORY, anything else E_UNEXPECTED; the failing call's name is logged.
template <typename F>
HRESULT Guarded(const char* operation, F&& f) {
  try {
    return f();
  } catch (const DVDMVRSeekerErr& e) {
    qv_dprintf("DVD-VR seeker: %s: %s failed (0x%08x)\n", operation, e.call, static_cast<unsigned>(e.result));
    return e.result;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// The entries of a directory, each passed to `seen`; the listing's failure, else 0.
template <typename F>
HRESULT List(IQvFileSystem* fs, const char* path, F&& seen) {
  IQvDirObject* dir = nullptr;
  HRESULT hr = fs->GetDirObject(path, 0, &dir);
  if (hr < 0 || !dir) return hr < 0 ? hr : E_FAIL;
  char name[256];
  while ((hr = dir->GetNext(name, sizeof name)) == S_OK) seen(name);
  dir->Release();
  return hr < 0 ? hr : S_OK;
}

// What the disc holds of its management information: the IFO's bytes, or the backup's when
// the IFO yields none or bytes that do not parse (a write torn part way); empty when neither
// file is listed or both are empty. A listing that fails, a listed file that cannot be read, or
// two files that both hold bytes that do not parse give a result and no bytes: the disc's
// recordings are not to be dropped from their information for a failure.
struct Information {
  HRESULT hr = S_OK;
  std::vector<uint8_t> bytes;
  uint64_t movie_bytes = 0;  // the movie data the information describes
};

Information ReadInformation(IQvFileSystem* fs) {
  Information out;
  bool rtav = false;
  out.hr = List(fs, "\\", [&](const char* n) { rtav = rtav || strcasecmp(n, "DVD_RTAV") == 0; });
  if (out.hr != S_OK) return out;
  bool listed[2] = {false, false};
  if (rtav) {
    out.hr = List(fs, "\\DVD_RTAV", [&](const char* n) {
      listed[0] = listed[0] || strcasecmp(n, "VR_MANGR.IFO") == 0;
      listed[1] = listed[1] || strcasecmp(n, "VR_MANGR.BUP") == 0;
    });
    if (out.hr != S_OK) return out;
  }
  bool refused = false;
  for (int i = 0; i < 2; ++i) {
    if (!listed[i]) continue;
    HRESULT hr = S_OK;
    std::vector<uint8_t> bytes = CDVDMVRSeeker::readDVDMVRInfoFile(fs, &hr, i == 0);
    if (hr < 0) {
      qv_dprintf("DVD-VR seeker: %s cannot be read (0x%08x)\n", i == 0 ? CDVDMVRSeeker::kIfo : CDVDMVRSeeker::kBup,
                 static_cast<unsigned>(hr));
      out.hr = hr;
      return out;
    }
    if (bytes.empty()) continue;
    RTR_VMG model;
    if (model.SetRTR_VMG(bytes.data(), bytes.size()) == 0) {
      out.movie_bytes = uint64_t{model.GetVR_MOVIE_SZ()} * kSector;
      out.bytes = std::move(bytes);
      return out;
    }
    qv_dprintf("DVD-VR seeker: %s does not parse\n", i == 0 ? CDVDMVRSeeker::kIfo : CDVDMVRSeeker::kBup);
    refused = true;
  }
  if (refused) out.hr = E_FAIL;
  return out;
}

}  // namespace

CDVDMVRSeeker::CDVDMVRSeeker(IUnknown*, HRESULT* result) {
  if (result) *result = S_OK;
}

CDVDMVRSeeker::~CDVDMVRSeeker() { DeleteAnalyser(); }

void CDVDMVRSeeker::DeleteAnalyser() {
  if (analyser_) DVDVR_S_deleteHandle(analyser_);
  analyser_ = nullptr;
}

std::vector<uint8_t> CDVDMVRSeeker::readDVDMVRInfoFile(IQvFileSystem* fs, HRESULT* result, bool primary) {
  std::vector<uint8_t> bytes;
  HRESULT hr = S_OK;
  IQvFileObject* file = nullptr;
  hr = fs->GetFileObject(primary ? kIfo : kBup, kOpenRead, &file);
  if (hr < 0 || !file) {
    if (result) *result = hr < 0 ? hr : E_FAIL;
    return bytes;
  }
  uint64_t size = 0;
  hr = file->GetSize(&size);
  if (hr >= 0 && size > 0) {
    if (size > UINT32_MAX) {
      hr = E_FAIL;
    } else {
      bytes.resize(size);
      uint32_t read = 0;
      uint64_t position = 0;
      hr = file->SetPosition(0, QV_SEEK_SET, &position);
      if (hr >= 0) hr = file->Read(bytes.data(), static_cast<uint32_t>(size), &read);
      if (hr >= 0 && read != size) hr = E_FAIL;
      if (hr < 0) bytes.clear();
    }
  }
  file->Release();
  if (result) *result = hr;
  return bytes;
}

HRESULT CDVDMVRSeeker::writeDVDMVRInfoFile(IQvFileSystem* fs, const uint8_t* image, uint32_t length, bool primary) {
  IQvFileObject* file = nullptr;
  HRESULT hr = fs->GetFileObject(primary ? kIfo : kBup, kOpenWrite, &file);
  if (hr < 0 || !file) return hr < 0 ? hr : E_FAIL;
  uint64_t position = 0;
  uint32_t written = 0;
  hr = file->SetPosition(0, QV_SEEK_SET, &position);
  if (hr >= 0) hr = file->Write(image, length, &written);
  if (hr >= 0 && written != length) hr = E_FAIL;  // the medium took only part of it
  const uint64_t padded = (uint64_t{length} + kPad - 1) / kPad * kPad;
  if (hr >= 0 && padded > length) {
    const std::vector<uint8_t> zeros(padded - length, 0);
    hr = file->Write(zeros.data(), static_cast<uint32_t>(zeros.size()), &written);
    if (hr >= 0 && written != zeros.size()) hr = E_FAIL;
  }
  if (hr >= 0) hr = file->SetSize(padded);
  file->Release();
  return hr;
}

void CDVDMVRSeeker::NewVob() {
  DVDVR_S_HANDLE fresh = nullptr;
  CheckDvdvr("DVDVR_S_createHandle()", kS, DVDVR_S_createHandle(&fresh));
  DeleteAnalyser();
  analyser_ = fresh;
  vobs_.push_back(std::make_unique<SeekInfo>());
  SeekInfo& v = *vobs_.back();
  CheckDvdvr("DVDVD_S_AnalyzerParams()", kS, DVDVD_S_AnalyzerParams(analyser_, &v.entries, &v.sti));
}

void CDVDMVRSeeker::CloseVob() {
  CheckDvdvr("DVDVD_S_setLastEntry()", kS, DVDVD_S_setLastEntry(analyser_));
  CheckDvdvr("DVDVD_S_getVobInfo()", kS, DVDVD_S_getVobInfo(analyser_, &vobs_.back()->info));
}

HRESULT CDVDMVRSeeker::OpenTargetFile(IQvFileSystem* fs, IQvFileObject** file) {
  if (!fs || !file) return E_POINTER;
  *file = nullptr;
  return Guarded("OpenTargetFile", [&] { return Open(fs, file); });
}

HRESULT CDVDMVRSeeker::Open(IQvFileSystem* fs, IQvFileObject** file) {
  const Information info = ReadInformation(fs);
  if (info.hr != S_OK) return info.hr;
  if (info.bytes.empty()) {
    // A disc without management information: the empty file, IFO first, the backup only after.
    AuthHandle a;
    const uint8_t* image = nullptr;
    uint32_t length = 0;
    CheckDvdvr("DVDVR_A_getVRMANGR()", kA, DVDVR_A_getVRMANGR(a.h, &image, &length));
    HRESULT hr = writeDVDMVRInfoFile(fs, image, length, true);
    if (hr >= 0) hr = writeDVDMVRInfoFile(fs, image, length, false);
    if (hr < 0) return hr;
  }

  IQvFileObject* vro = nullptr;
  HRESULT hr = fs->GetFileObject(kVro, kOpenStream, &vro);
  if (hr < 0 || !vro) return hr < 0 ? hr : E_FAIL;
  // New VOBs are registered where the described movie data ends: data a failed flush or a
  // crash left behind it is cut off, so that the next VOB's data lies where it is registered.
  uint64_t size = 0, position = 0;
  hr = vro->GetSize(&size);
  if (hr >= 0 && size < info.movie_bytes) {
    qv_dprintf("DVD-VR seeker: %s holds %llu bytes, its information describes %llu\n", kVro,
               static_cast<unsigned long long>(size), static_cast<unsigned long long>(info.movie_bytes));
    hr = E_FAIL;
  } else if (hr >= 0 && size > info.movie_bytes) {
    qv_dprintf("DVD-VR seeker: cutting %s from %llu to the %llu bytes its information describes\n", kVro,
               static_cast<unsigned long long>(size), static_cast<unsigned long long>(info.movie_bytes));
    hr = vro->SetSize(info.movie_bytes);
  }
  if (hr >= 0) hr = vro->SetPosition(0, QV_SEEK_END, &position);
  if (hr < 0) {
    vro->Release();
    return hr;
  }
  try {
    NewVob();
  } catch (...) {
    vro->Release();
    throw;
  }
  *file = vro;
  return S_OK;
}

HRESULT CDVDMVRSeeker::SeekStream(uint8_t* data, uint32_t length, const QVST_DATA_BUFFER::Ext* ext) {
  if (length == 0) return S_OK;
  data_seen_ = true;
  if (!analyser_) return E_FAIL;
  if (!data) return E_POINTER;
  return Guarded("SeekStream", [&]() -> HRESULT {
    // The first byte of the extension record marks the first block of a further VOB.
    if (ext && (ext->flags & 0xFF) != 0) {
      CloseVob();
      NewVob();
    }
    CheckDvdvr("DVDVD_S_SeekStream()", kS, DVDVD_S_SeekStream(analyser_, data, length));
    return S_OK;
  });
}

HRESULT CDVDMVRSeeker::FlushInformation(IQvFileSystem* fs, QV_STREAM_CONFIG* config, QV_WROTE_INFO*) {
  if (!analyser_) return E_FAIL;
  if (!data_seen_) {
    DeleteAnalyser();
    return S_OK;
  }
  if (!fs || !config) return E_POINTER;
  return Guarded("FlushInformation", [&]() -> HRESULT {
    CloseVob();
    DeleteAnalyser();
    return Flush(fs, *config);
  });
}

HRESULT CDVDMVRSeeker::Flush(IQvFileSystem* fs, const QV_STREAM_CONFIG& config) {
  AuthHandle a;
  const Information info = ReadInformation(fs);
  if (info.hr != S_OK) throw DVDMVRSeekerErr("DVDVR_A_loadVRMANGR()", info.hr);
  uint8_t chrs = 0;
  if (!info.bytes.empty()) {
    CheckDvdvr("DVDVR_A_loadVRMANGR()", kA,
               DVDVR_A_loadVRMANGR(a.h, info.bytes.data(), static_cast<uint32_t>(info.bytes.size())));
    PlstHandle disc;
    CheckDvdvr("DVDVR_P_loadVRMANGR()", kP,
               DVDVR_P_loadVRMANGR(disc.h, info.bytes.data(), static_cast<uint32_t>(info.bytes.size())));
    _stDiskTitleInfo title{};
    CheckDvdvr("DVDVR_P_getDiskTitle()", kP, DVDVR_P_getDiskTitle(disc.h, &title));
    chrs = title.chrs;
  }

  // The programme's texts: its title in both forms and the channel number as item text.
  _stTextInfo text{};
  const QV_REPR_TEXT_INFO& t = config.programTitle;
  bool chrs_changed = false;
  if (t.asciiLength != 0) std::memcpy(text.title, t.bAsciiBuf, std::min<uint32_t>(t.asciiLength, 64));
  if (t.localizedLength != 0 && (chrs == 0 || chrs == 18) && t.charSet == QV_CHARSET_UTF8) {
    std::memcpy(text.title_chrs, t.bLocalizedBuf, std::min<uint32_t>(t.localizedLength, 64));
    chrs_changed = chrs != 18;
    chrs = 18;
  }
  if (config.channelNumber != 0xFFFF) {
    text.item_text_flag = 1;
    text.first_code = 0x60;
    std::snprintf(text.first_text, sizeof text.first_text, "%03d", config.channelNumber);
  }
  CheckDvdvr("DVDVR_A_setTextInfo()", kA, DVDVR_A_setTextInfo(a.h, &text));
  if (config.recordStartTime != -1 && config.recordStartTime != 0) {
    const _stTimeStamp stamp = dvdvr_titles::LocalStamp(config.recordStartTime);
    CheckDvdvr("DVDVR_A_setTimeStamp()", kA, DVDVR_A_setTimeStamp(a.h, &stamp));
  }
  for (size_t i = 0; i < vobs_.size(); ++i) {
    SeekInfo& v = *vobs_[i];
    if (i == 0)
      CheckDvdvr("DVDVR_A_addVOB_Once()", kA, DVDVR_A_addVOB_Once(a.h, &v.entries, &v.sti, &v.info));
    else
      CheckDvdvr("DVDVR_A_addVOB_Once_LastPGN()", kA, DVDVR_A_addVOB_Once_LastPGN(a.h, &v.entries, &v.sti, &v.info));
  }
  const uint8_t* added = nullptr;
  uint32_t added_length = 0;
  CheckDvdvr("DVDVR_A_getVRMANGR()", kA, DVDVR_A_getVRMANGR(a.h, &added, &added_length));
  PlstHandle p;
  CheckDvdvr("DVDVR_P_loadVRMANGR()", kP, DVDVR_P_loadVRMANGR(p.h, added, added_length));
  dvdvr_titles::SetTitleChaptersAndPlaylists(p.h, config, chrs, chrs_changed);
  CheckDvdvr("DVDVR_P_setVernInfo()", kP, DVDVR_P_setVernInfo(p.h, config.dvdVrVersion));
  const uint8_t* image = nullptr;
  uint32_t length = 0;
  CheckDvdvr("DVDVR_P_getVRMANGR()", kP, DVDVR_P_getVRMANGR(p.h, &image, &length));
  HRESULT hr = writeDVDMVRInfoFile(fs, image, length, true);
  if (hr >= 0) hr = writeDVDMVRInfoFile(fs, image, length, false);
  return hr;
}

HRESULT CDVDMVRSeeker::CancelTargetFile(IQvFileSystem*) { return S_OK; }
