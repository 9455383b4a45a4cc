// The null stages, and the drive lock, over the disc's file system in memory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/move/engine/null_stages.h"
#include "disc-writer/udf/testing/mem_file_system.h"
#include "tools/testing/testing.h"

namespace {

using namespace std::chrono;

TEST(NullStages, CutterAndDecryptorPassTheBytes) {
  HRESULT made = E_FAIL;
  CComPtr<IQvStreamCutter> cutter(new CNullCutter(nullptr, &made));  // the holder's reference
  EXPECT_EQ(made, S_OK);
  const uint8_t input[] = {0x47, 1, 2, 3};
  uint8_t* out = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(cutter->CutStream(input, sizeof input, &out, &length), S_OK);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(std::memcmp(out, input, 4), 0);
  EXPECT_NE(out, input);
  EXPECT_EQ(cutter->CutStream(nullptr, 4, &out, &length), E_POINTER);
  EXPECT_EQ(cutter->FlushAllData(&out, &length), S_OK);
  EXPECT_EQ(length, 0u);
  uint32_t percent = 9;
  EXPECT_EQ(cutter->GetProgress(&percent), S_OK);
  EXPECT_EQ(percent, 0u);
  void* other = nullptr;
  EXPECT_EQ(cutter->QueryInterface(GUIDToBytes(IID_IQvFileSystem), &other), E_NOINTERFACE);
  EXPECT_EQ(cutter->QueryInterface(GUIDToBytes(IID_IUnknown), &other), S_OK);
  EXPECT_NE(other, nullptr);
  cutter->Release();  // the query's reference

  CNullDecryptor* decryptor = new CNullDecryptor(nullptr, &made);
  decryptor->AddRef();
  struct Case {
    uint32_t capacity;
    HRESULT result;
    uint32_t copied;
  };
  for (const Case& c : {Case{4, S_OK, 4}, Case{3, E_INVALIDARG, 0}}) {
    uint8_t output[4] = {};
    uint32_t written = 77;
    EXPECT_EQ(decryptor->DecryptStream(input, 4, output, c.capacity, &written), c.result);
    EXPECT_EQ(output[3], c.copied ? 3 : 0);  // one byte too small: nothing copied
    EXPECT_EQ(written, c.copied ? 4u : 77u);
  }
  EXPECT_EQ(decryptor->DecryptStream(input, 4, nullptr, 4, nullptr), E_POINTER);
  decryptor->Release();
}

TEST(NullStages, SeekerAppendsToAFileNamedAfterTheLocalTime) {
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  tolva::FakeClock clock(system_clock::from_time_t(1709590089));  // 2024-03-05 07:08:09 in Tokyo
  tolva::ScopedClock installed(clock);
  MemFileSystem disc;
  MemFileSystem* fs = &disc;
  const std::string name = "\\test20240305070809.dat";
  fs->put_file(name, {1, 2, 3});

  HRESULT made = E_FAIL;
  CNullSeeker* seeker = new CNullSeeker(nullptr, &made);
  seeker->AddRef();
  IQvFileObject* file = nullptr;
  ASSERT_EQ(seeker->OpenTargetFile(fs, &file), S_OK);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(fs->opened_with(name), 5);
  const uint8_t more[] = {4, 5};
  uint32_t written = 0;
  file->Write(more, 2, &written);  // appended
  EXPECT_EQ(*fs->file(name), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  file->Release();
  EXPECT_EQ(seeker->OpenTargetFile(nullptr, &file), E_POINTER);
  uint8_t block[1] = {};
  EXPECT_EQ(seeker->SeekStream(block, 0, nullptr), S_OK);
  EXPECT_EQ(seeker->FlushInformation(fs, nullptr, nullptr), S_OK);
  seeker->Release();
  EXPECT_EQ(fs->live_objects(), 0);
  unsetenv("TZ");
  tzset();
}

struct Pause {
  std::atomic<int32_t> code{0};
  std::atomic<int64_t> record{0};
  std::atomic<int64_t> second{-1};
};
int32_t on_pause(void* user, int32_t code, int64_t value1, int64_t value2) {
  auto* pause = static_cast<Pause*>(user);
  pause->record = value1;
  pause->second = value2;
  pause->code = code;
  return 0;
}

int32_t on_pause_resume_at_once(void* user, int32_t, int64_t value1, int64_t) {
  delete reinterpret_cast<QV_WROTE_INFO*>(value1);
  static_cast<CNullTranslator*>(user)->Resume(1);
  return 0;
}

QVST_DATA_BUFFER* filled(CNullTranslator& translator, uint32_t length) {
  QVST_DATA_BUFFER* buffer = nullptr;
  EXPECT_EQ(translator.RequireBufferForInput(&buffer, length), S_OK);
  if (buffer) buffer->length = length;
  return buffer;
}

TEST(NullStages, TranslatorPausesAtThePositionAndGivesUpOnResumeZero) {
  tolva::FakeClock clock;  // the 100 ms checks move on at once
  tolva::ScopedClock installed(clock);
  HRESULT made = E_FAIL;
  CNullTranslator* translator = new CNullTranslator(nullptr, &made);
  translator->AddRef();
  ASSERT_EQ(made, S_OK);
  Pause pause;
  translator->SetPausePos(100, 0, on_pause, &pause);

  QVST_DATA_BUFFER* first = filled(*translator, 64);
  ASSERT_EQ(translator->PutStream(first), S_OK);
  QVST_DATA_BUFFER* second = filled(*translator, 64);  // 64 + 64 passes the pause position
  std::atomic<HRESULT> put{12345};
  std::thread putter([&] { put = translator->PutStream(second); });
  // It waits for the output to drain before it tells.
  QVST_DATA_BUFFER* out = nullptr;
  ASSERT_EQ(translator->GetStream(&out), S_OK);
  EXPECT_EQ(out, first);
  translator->ReleaseBuffer(out);
  ASSERT_TRUE(quarn::testing::wait_for([&] { return pause.code != 0; }, 10));
  EXPECT_EQ(pause.code, QV_PAUSE_POSITION_REACHED);
  auto* record = reinterpret_cast<QV_WROTE_INFO*>(pause.record.load());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->elapsed, 0);
  EXPECT_EQ(record->overlap, 0);
  EXPECT_EQ(pause.second, 0);
  delete record;  // the callee owns it
  EXPECT_EQ(put, 12345);  // still suspended
  translator->Resume(0);
  putter.join();
  EXPECT_EQ(put, S_FALSE);
  // Every buffer is back in reserve.
  std::vector<QVST_DATA_BUFFER*> all;
  for (uint32_t i = 0; i < CNullTranslator::kBufferCount; ++i) all.push_back(filled(*translator, 10));
  for (QVST_DATA_BUFFER* b : all) {
    ASSERT_NE(b, nullptr);
    translator->ReleaseBuffer(b);
  }

  // Resumed with 1 the buffer is handed on, also when the resume comes while the callback
  // still runs (it is kept for the wait that follows).
  translator->SetPausePos(100, 0, on_pause_resume_at_once, translator);
  QVST_DATA_BUFFER* third = filled(*translator, 64);
  std::atomic<HRESULT> resumed{12345};
  std::thread put_third([&] { resumed = translator->PutStream(third); });
  const bool returned = quarn::testing::wait_for([&] { return resumed != 12345; }, 5);
  if (!returned) translator->Resume(1);  // the resume was lost: let the thread go
  put_third.join();
  EXPECT_TRUE(returned) << "a resume given during the callback was lost";
  EXPECT_EQ(resumed, S_OK);
  ASSERT_EQ(translator->GetStream(&out), S_OK);
  EXPECT_EQ(out, third);
  translator->ReleaseBuffer(out);
  EXPECT_EQ(translator->FlushAllData(), S_OK);
  EXPECT_EQ(translator->PutStream(nullptr), E_POINTER);

  CNullTranslator* silent = new CNullTranslator(nullptr, &made);
  silent->AddRef();
  silent->SetPausePos(0, 0, nullptr, nullptr);
  QVST_DATA_BUFFER* unheard = filled(*silent, 1);
  EXPECT_EQ(silent->PutStream(unheard), E_POINTER);  // nobody to tell
  silent->ReleaseBuffer(unheard);
  silent->Release();
  translator->Release();
}

TEST(NullStages, TranslatorRunsOutOfInputBuffersAfterASecond) {
  HRESULT made = E_FAIL;
  CNullTranslator* translator = new CNullTranslator(nullptr, &made);
  translator->AddRef();
  std::vector<QVST_DATA_BUFFER*> held;
  for (uint32_t i = 0; i < CNullTranslator::kBufferCount; ++i) held.push_back(filled(*translator, 1));
  QVST_DATA_BUFFER* large = held.back();
  translator->ReleaseBuffer(large);
  held.back() = filled(*translator, 100000);  // grown to the size asked
  EXPECT_GE(held.back()->capacity, 100000u);
  QVST_DATA_BUFFER* none = reinterpret_cast<QVST_DATA_BUFFER*>(1);
  const auto start = steady_clock::now();
  EXPECT_EQ(translator->RequireBufferForInput(&none, 1), E_FAIL);
  EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - start).count(), 1000);
  EXPECT_EQ(none, nullptr);
  for (QVST_DATA_BUFFER* b : held) translator->ReleaseBuffer(b);
  translator->Release();
}

TEST(MoveSupport, DriveLockUnlocksUnlessKept) {
  MemFileSystem fs;
  {
    CAutoLockDrive lock(&fs);
    EXPECT_EQ(fs.reference_count(), 2u);
  }
  {
    CAutoLockDrive kept(&fs);
    kept.SetUnlockOnExit(false);
  }
  EXPECT_EQ(fs.lock_calls(), (std::vector<int32_t>{1, 0, 1}));
  EXPECT_EQ(fs.reference_count(), 1u);
}

}  // namespace
