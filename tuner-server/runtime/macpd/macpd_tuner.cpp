/*
 * Passes tuner, signal, LNA and live stream requests to the driver link and turns its codes into
 * MacPDret_t results. Calls that start with MacPD_linkCheck() get the tuner index from it and
 * return its error before the driver is reached. Preview uses Sys2 in pass-through mode, else
 * Sys1, in the order MacPd_setupPreview(), MacPd_startPreview(), repeated
 * MacPD_getPreviewStream(), MacPd_stopPreview(). A start opens the stream's shared segment and a
 * stop discards it. The wrapper singleton supplies the tuner index, the system index and the
 * previewing mark shared by these calls.
 */
#include "tuner-server/runtime/macpd/macpd_tuner.h"

#include <atomic>
#include <chrono>

#include "logging/scrivel.h"
#include "tuner-server/runtime/macpd/macpd_streams.h"
#include "tuner-server/runtime/macpd/macpd_wrapper.h"

using Link = UsbOstraDriverInterProcComm;

namespace {

// Atomic, so MacPD_setLNARetryIntervalMs() can change it while another thread is retrying; a new
// value counts from the next wait on.
std::atomic<uint32_t> g_lna_retry_ms{3000};

MacPDWrapper& W() { return MacPDWrapper::getInstance(); }

TranscodeSettings_t Settings(uint8_t isTranscode, uint8_t isCABAC, uint32_t bitrate,
                             uint32_t maxBitrate, uint32_t aveBitrate, uint32_t minBitrate,
                             int32_t dualMono, int32_t width, int32_t height, uint8_t forRec,
                             uint8_t forLocalMac) {
  TranscodeSettings_t s{};
  s.isTranscode = isTranscode != 0;
  s.isCABAC = isCABAC != 0;
  s.bitrate = bitrate;
  s.maxBitrate = maxBitrate;
  s.aveBitrate = aveBitrate;
  s.minBitrate = minBitrate;
  // Narrowed to 0, 1 or 2 before it reaches the driver, while sizes and bit rates go through
  // unchanged.
  s.dualMono = MacPD_mapValue(dualMono);
  s.screenWidth = width;
  s.screenHeight = height;
  s.forRec = forRec != 0;
  s.forLocalMac = forLocalMac != 0;
  return s;
}

MacPDret_t StartStream(MacPDStream stream, const char* fn) {
  SMLogChar("%s Enter", fn);
  uint32_t index = 0;
  MacPDret_t r = MacPD_linkCheck(&index);
  if (r != MacPD_RET_NOERROR) return r;
  UsbDriverSegment segment;
  int32_t code = stream == kMacPDStreamSys1
                     ? Link::startSys1Recv(index, &segment)
                     : Link::startSys2Recv(index, W().systemIndex(), &segment);
  r = KQ730RetToMacPDret(code);
  // A segment that cannot be opened is not reported: the reads then answer -500.
  if (r == MacPD_RET_NOERROR) MacPD_openStreamSegment(stream, segment);
  SMLogChar("%s Exit ret = %d", fn, r);
  return r;
}

MacPDret_t StopStream(MacPDStream stream, const char* fn) {
  uint32_t index = 0;
  MacPDret_t r = MacPD_linkCheck(&index);
  // When the link check fails, the driver is not called and the segment stays open.
  if (r != MacPD_RET_NOERROR) return r;
  SMLogChar("%s Enter", fn);
  r = KQ730RetToMacPDret(stream == kMacPDStreamSys1 ? Link::stopSys1Recv(index)
                                                    : Link::stopSys2Recv(index));
  // Dropped even when the driver refuses the stop, so later reads answer
  // MacPD_RET_NO_DATA_PLEASE_WAIT. This waits for a read of the same stream that is still running.
  MacPD_discardStreamSegment(stream);
  SMLogChar("%s Exit ret = %d", fn, r);
  return r;
}

MacPDret_t ReadStream(MacPDStream stream, uint8_t* buffer, uint64_t length, uint64_t* count,
                      bool flag) {
  // Cleared before the link check, whose early return would otherwise leave the caller's old count
  // standing.
  if (count) *count = 0;
  uint32_t index = 0;
  MacPDret_t r = MacPD_linkCheck(&index);
  if (r != MacPD_RET_NOERROR) return r;
  return MacPD_readStream(stream,
                          stream == kMacPDStreamSys1 ? &Link::getSys1Stream : &Link::getSys2Stream,
                          index, flag ? 1 : 0, buffer, length, count);
}

}  // namespace

// Keeps 1 and 2 and turns everything else into 0, so 3 and -1 both reach the driver as 0. Serves
// the wave as well as dualMono.
int32_t MacPD_mapValue(int32_t value) { return value == 1 || value == 2 ? value : 0; }

void MacPD_setLNARetryIntervalMs(uint32_t ms) { g_lna_retry_ms = ms; }

MacPDret_t MacPD_getSignalLevel(uint32_t* lockState, uint32_t* agc, uint32_t* value3, uint32_t* cn,
                                uint32_t* value5, float* value6, float* ber, float* value8) {
  uint32_t index = 0;
  MacPDret_t r = MacPD_linkCheck(&index);
  if (r != MacPD_RET_NOERROR) return r;
  SignalLevel_t level{};
  r = KQ730RetToMacPDret(Link::getSignalLevel(index, W().systemIndex(), &level));
  // On an error the caller's variables stay untouched. On success null pointers are skipped, so a
  // caller can ask for a single value.
  if (r != MacPD_RET_NOERROR) return r;
  if (lockState) *lockState = level.lockState;
  if (agc) *agc = level.agcLevel;
  if (value3) *value3 = level.value3;
  if (cn) *cn = level.cn;
  if (value5) *value5 = level.value5;
  if (value6) *value6 = level.value6;
  if (ber) *ber = level.ber;
  if (value8) *value8 = level.value8;
  return r;
}

MacPDret_t MacPD_selectChannel(int32_t wave, uint64_t freq, uint32_t tsId, uint32_t serviceId) {
  SMLogChar("%s Enter wave = %d, freq = %lu, tid = %u, sid = %u", __func__, wave,
            static_cast<unsigned long>(freq), tsId, serviceId);
  uint32_t index = 0;
  MacPDret_t r = MacPD_linkCheck(&index);
  if (r != MacPD_RET_NOERROR) return r;
  // Shuts MacPD_getPreviewStream() before the channel changes, so it hands out no bytes until
  // MacPd_startPreview() runs again. The mark stays false even when the driver refuses the
  // channel.
  W().setPreviewing(false);
  // The two ids are cut to 16 bits, so 65537 would arrive as 1.
  r = KQ730RetToMacPDret(Link::selectChannel(index, W().systemIndex(), MacPD_mapValue(wave), freq,
                                             static_cast<uint16_t>(tsId),
                                             static_cast<uint16_t>(serviceId)));
  SMLogChar("%s Exit ret = %d", __func__, r);
  return r;
}

MacPDret_t MacPD_setServiceID(uint32_t serviceId) {
  SMLogChar("%s Enter sid = %u", __func__, serviceId);
  return MacPD_callWithTuner(
      [&](uint32_t index) { return Link::setServiceID(index, W().systemIndex(), serviceId); });
}

MacPDret_t MacPD_stopTuner(void) { return MacPD_linkCheck(nullptr); }

MacPDret_t MacPD_sleepTuner(void) {
  int32_t index = W().tunerIndex();
  // Has to be caught before the cast, which would turn -1 into tuner 4294967295.
  if (index < 0) return MacPD_RET_INTERNAL_ERROR;
  return KQ730RetToMacPDret(Link::sleepTuner(static_cast<uint32_t>(index)));
}

MacPDret_t MacPD_getStatus(TunerStatus_t* status) {
  SMLogChar("%s Enter", __func__);
  uint32_t index = 0;
  MacPDret_t r = MacPD_linkCheck(&index);
  if (r != MacPD_RET_NOERROR) return r;
  // Filled locally and copied out only after the range test, so an error leaves the caller's copy
  // as it was.
  TunerStatus_t s{};
  r = KQ730RetToMacPDret(Link::getTunerStatus(index, W().systemIndex(), &s));
  if (r != MacPD_RET_NOERROR) return r;
  if (s.recordingState < 0 || s.recordingState > 2) {
    // A state this layer does not know is the peer's fault; it is reported, not trusted.
    SMLogChar("%s Exit with unknown recordingState = %d", __func__, s.recordingState);
    return MacPD_RET_INTERNAL_ERROR;
  }
  if (status) *status = s;
  SMLogChar(
      "%s Exit (system = %d, isPreviewing = %d, recordingState = %d, isPlaying = %d, "
      "isTranscoding = %d",
      __func__, W().systemIndex(), s.isPreviewing, s.recordingState, s.isPlaying, s.isTranscoding);
  return r;
}

MacPDret_t MacPD_setLNAState(int32_t wave, uint8_t enable) {
  SMLogChar("%s Enter wave = %d, enable = %d", __func__, wave, enable);
  // Anything but 0 is handled as no tuner: the calling thread waits, then the function calls
  // itself and so looks at the connection afresh. Callers must expect to be blocked for several
  // intervals.
  if (MacPD_getTunerConnectionState() != 0) {
    // The count lives in the wrapper, so it carries over from one nested call to the next. Values
    // up to 5 wait and try again; 6 ends the chain, and the outer calls pass that error up.
    uint32_t count = W().nextLNARetry();
    if (count < 6) {
      // A false result means the wait ended because of a stop, so no further attempt is made.
      if (!W().waitForRetry(std::chrono::milliseconds(g_lna_retry_ms.load()))) {
        SMLogChar("%s Exit with ret = MacPD_RET_INTERNAL_ERROR_NO_TUNER (stopping)", __func__);
        return MacPD_RET_INTERNAL_ERROR_NO_TUNER;
      }
      MacPDret_t r = MacPD_setLNAState(wave, enable);
      SMLogChar("%s Exit with macPDret_t = %d, retryCountOfSetLNAState = %u", __func__, r, count);
      return r;
    }
    SMLogChar(
        "%s Exit with ret = MacPD_RET_INTERNAL_ERROR_NO_TUNER(retryCountOfSetLNAState > 5) "
        "retryCountOfSetLNAState = %u",
        __func__, count);
    return MacPD_RET_INTERNAL_ERROR_NO_TUNER;
  }
  int32_t index = W().tunerIndex();
  if (index < 0) {
    SMLogChar("%s Exit with ret = MacPD_RET_INTERNAL_ERROR tunerIndex = %d", __func__, index);
    return MacPD_RET_INTERNAL_ERROR;
  }
  MacPDret_t r = KQ730RetToMacPDret(Link::setLNAState(static_cast<uint32_t>(index),
                                                      W().systemIndex(), MacPD_mapValue(wave),
                                                      enable != 0));
  SMLogChar("%s Exit with ret = %d", __func__, r);
  return r;
}

MacPDret_t MacPD_isSupportLNA(uint8_t* flag) {
  if (flag) *flag = 0;
  uint32_t index = 0;
  MacPDret_t r = MacPD_linkCheck(&index);
  if (r != MacPD_RET_NOERROR) return r;
  // The amplifier is part of the tuner: its answer holds while the tuner stays selected, so
  // the driver is asked once per selection, not on every query from the main loop.
  uint64_t selection = 0;
  // A negative value means not known yet; otherwise it is the kept answer. `selection` is handed
  // back to keepLNASupport() with the driver's answer, tying it to the selection that was current
  // before the driver was asked.
  const int32_t known = W().knownLNASupport(&selection);
  if (known >= 0) {
    if (flag) *flag = static_cast<uint8_t>(known);
    return MacPD_RET_NOERROR;
  }
  bool supported = false;
  r = KQ730RetToMacPDret(Link::isSupportLNA(index, &supported));
  // Failures are not kept, so the next query asks the driver again.
  if (r == MacPD_RET_NOERROR) W().keepLNASupport(selection, supported);
  if (flag) *flag = supported ? 1 : 0;
  return r;
}

MacPDret_t MacPd_setupPreview(uint8_t isTranscode, uint8_t isCABAC, uint32_t bitrate,
                              uint32_t maxBitrate, uint32_t aveBitrate, uint32_t minBitrate,
                              int32_t dualMono, int32_t screenWidth, int32_t screenHeight,
                              uint8_t forRec, uint8_t forLocalMac) {
  SMLogChar(
      "%s Enter isTranscode = %d, isCABAC = %d, bitrate = (%u, %u, %u, %u), dualMono = %d, "
      "screen = (%d, %d), forRec = %d, forLocalMac = %d",
      __func__, isTranscode, isCABAC, bitrate, maxBitrate, aveBitrate, minBitrate, dualMono,
      screenWidth, screenHeight, forRec, forLocalMac);
  MacPDret_t r;
  if (W().isPassThrough()) {
    r = MacPD_setSys2ThroughSettings();
  } else {
    TunerStatus_t status{};
    r = MacPD_getStatus(&status);
    // A tuner that is previewing, transcoding or in a recording state other than 0 keeps its
    // current settings, and the caller still gets MacPD_RET_NOERROR. A failed status query is
    // returned as it is.
    if (r == MacPD_RET_NOERROR && !status.isPreviewing && !status.isTranscoding &&
        status.recordingState == 0) {
      r = MacPD_setSys1TranscodeSettings(isTranscode, isCABAC, bitrate, maxBitrate, aveBitrate,
                                         minBitrate, dualMono, screenWidth, screenHeight, forRec,
                                         forLocalMac);
    }
  }
  SMLogChar("%s Exit ret = %d", __func__, r);
  return r;
}

MacPDret_t MacPD_setSys1TranscodeSettings(uint8_t isTranscode, uint8_t isCABAC, uint32_t bitrate,
                                          uint32_t maxBitrate, uint32_t aveBitrate,
                                          uint32_t minBitrate, int32_t dualMono,
                                          int32_t screenWidth, int32_t screenHeight,
                                          uint8_t forRec, uint8_t forLocalMac) {
  SMLogChar(
      "%s Enter isOutLineTranscode = %d, isCABAC = %d, bitrate = (%u, %u, %u, %u), dualMono = "
      "%d, screen = (%d, %d), forRec = %d, forLocalMac = %d",
      __func__, isTranscode, isCABAC, bitrate, maxBitrate, aveBitrate, minBitrate, dualMono,
      screenWidth, screenHeight, forRec, forLocalMac);
  uint32_t index = 0;
  MacPDret_t r = MacPD_linkCheck(&index);
  if (r != MacPD_RET_NOERROR) return r;
  TranscodeSettings_t s = Settings(isTranscode, isCABAC, bitrate, maxBitrate, aveBitrate,
                                   minBitrate, dualMono, screenWidth, screenHeight, forRec,
                                   forLocalMac);
  r = KQ730RetToMacPDret(Link::setSys1TranscodeSettings(index, W().systemIndex(), s));
  SMLogChar("%s Exit ret = %d", __func__, r);
  return r;
}

MacPDret_t MacPD_setSys2ThroughSettings(void) {
  uint32_t index = 0;
  MacPDret_t r = MacPD_linkCheck(&index);
  if (r != MacPD_RET_NOERROR) return r;
  SMLogChar("%s Enter", __func__);
  r = KQ730RetToMacPDret(Link::setSys2ThroughSettings(index, W().systemIndex()));
  SMLogChar("%s Exit ret = %d", __func__, r);
  return r;
}

MacPDret_t MacPd_startPreview(void) {
  SMLogChar("%s Enter", __func__);
  MacPDret_t r = W().isPassThrough() ? MacPD_startSys2Recv() : MacPD_startSys1Recv();
  // Opens the gate that MacPD_selectChannel() closed. Set after the start call, so a read let
  // through by it does not run ahead of the start.
  W().setPreviewing(true);
  SMLogChar("%s Exit ret = %d", __func__, r);
  return r;
}

MacPDret_t MacPD_startSys1Recv(void) { return StartStream(kMacPDStreamSys1, __func__); }
MacPDret_t MacPD_startSys2Recv(void) { return StartStream(kMacPDStreamSys2, __func__); }

MacPDret_t MacPd_setPreviewNullPush(void) {
  SMLogChar("%s Enter", __func__);
  // In pass-through mode there is no Sys1 stream to push, so this succeeds without calling the
  // driver.
  MacPDret_t r = W().isPassThrough() ? MacPD_RET_NOERROR : MacPD_pushSys1Recv();
  SMLogChar("%s Exit ret = %d", __func__, r);
  return r;
}

MacPDret_t MacPD_pushSys1Recv(void) {
  SMLogChar("%s Enter", __func__);
  MacPDret_t r = MacPD_callWithTuner([](uint32_t index) { return Link::pushSys1Stream(index); });
  SMLogChar("%s Exit ret = %d", __func__, r);
  return r;
}

MacPDret_t MacPd_stopPreview(void) {
  SMLogChar("%s Enter", __func__);
  // Stops the stream that the present mode names, so the mode must not change between start and
  // stop. The previewing mark is left alone; later reads get no data once the segment is gone.
  MacPDret_t r = W().isPassThrough() ? MacPD_stopSys2Recv() : MacPD_stopSys1Recv();
  SMLogChar("%s Exit ret = %d", __func__, r);
  return r;
}

MacPDret_t MacPD_stopSys1Recv(void) { return StopStream(kMacPDStreamSys1, __func__); }
MacPDret_t MacPD_stopSys2Recv(void) { return StopStream(kMacPDStreamSys2, __func__); }

MacPDret_t MacPD_getPreviewStream(uint8_t* buffer, uint64_t length, uint64_t* count) {
  // Answers without touching the link, and with the same code as a missing segment, so a reader
  // can treat both as a reason to poll again.
  if (!W().isPreviewing()) {
    SMLogChar("%s CanGetStreamFromTuner = false", __func__);
    if (count) *count = 0;
    return MacPD_RET_NO_DATA_PLEASE_WAIT;
  }
  return W().isPassThrough() ? MacPD_getSys2Stream(buffer, length, count, true)
                             : MacPD_getSys1Stream(buffer, length, count, true);
}

MacPDret_t MacPD_getSys1Stream(uint8_t* buffer, uint64_t length, uint64_t* count, bool flag) {
  return ReadStream(kMacPDStreamSys1, buffer, length, count, flag);
}

MacPDret_t MacPD_getSys2Stream(uint8_t* buffer, uint64_t length, uint64_t* count, bool flag) {
  return ReadStream(kMacPDStreamSys2, buffer, length, count, flag);
}
