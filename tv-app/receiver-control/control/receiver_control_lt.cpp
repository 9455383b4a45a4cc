#include "tv-app/receiver-control/control/receiver_control_lt.h"

#include <new>

// ---- ReceiverControlLT ----

ReceiverControlLT::ReceiverControlLT(ReceiverInitParam& param) : ReceiverControl(param) {
  const ReceiverInitParam& p = initParam();
  use_.liveStream = 1;
  use_.storedStream = 1;
  use_.channelScanner = 1;
  use_.downloader = 0;
  use_.boardScanner = 0;
  use_.standard = (p.standard == 1 || p.standard == 2) ? p.standard : 0;
  const bool pairFullseg = p.type == 259 && p.isFullseg == 1;
  const bool pairOneseg = p.type == 259 && p.isFullseg == 0;
  if (p.type == 258 || p.type == 20485 || pairFullseg) {
    use_.programScanner = 1;
    use_.presentation = p.flag;
    notify_property_.bytes[7] = 1;
  } else if (p.type == 260) {
    use_.programScanner = 0;
    use_.presentation = 0;
    notify_property_.bytes[7] = 1;
  } else {
    (void)pairOneseg;
    use_.programScanner = 0;
    use_.presentation = 1;
    notify_property_.bytes[7] = 0;
  }
  notify_property_.bytes[0] = notify_property_.bytes[2] = notify_property_.bytes[3] = notify_property_.bytes[4] = 1;
  notify_property_.bytes[1] = notify_property_.bytes[5] = notify_property_.bytes[6] = 0;
  notify_property_.flag = p.isFullseg == 1 ? 1 : 0;
}

ReceiverControlLT::~ReceiverControlLT() = default;

#define AS(Class) static_cast<Class*>(param)

uint32_t ReceiverControlLT::get(IReceiverParam* param) {
  if (param == nullptr) return kReceiverInvalidArgument;
  const int id = param->getType();
  switch (id) {
    case 101: return getChannel(AS(CReceiverChannel));
    case 106: return getAntennaLevel(AS(CReceiverAntennaLevel));
    case 107: return getProgram(AS(CReceiverProgram));
    case 108: return getProgramList(AS(CReceiverProgramList));
    case 109: return getSubtitleInfo(AS(CReceiverSubtitleInfo));
    case 110: return getTextSuperInfo(AS(CReceiverTextSuperInfo));
    case 120: return getLogo(AS(CReceiverLogo));
    case 121: return getRemoteControlStatus(AS(CReceiverRemoteControlStatus));
    case 123: return getTranscodeSettings(AS(CReceiverTranscodeSettings));
    case 124: return getSdContent(AS(CReceiverSdContent));
    case 125: return getSdCardInfo(AS(CReceiverSdCardInfo));
    case 128: return getSdCardLimitedInfo(AS(CReceiverSdCardLimitedInfo));
    case 129: return getIsBmlDataReceiving(AS(CReceiverIsBmlDataReceiving));
    case 130: return getPcr(AS(CReceiverPCR));
    case 131: return getPhysicalChannel(AS(CReceiverPhysicalChannel));
    case 201: return getAreaCode(AS(CReceiverAreaCode));
    case 205: return getAudioEs(AS(CReceiverAudioEs));
    case 206: return getDualMono(AS(CReceiverDualMono));
    case 207: return getSubtitle(AS(CReceiverSubtitle));
    case 208: return getTextSuper(AS(CReceiverTextSuper));
    case 209: return getParentalPin(AS(CReceiverParentalPin));
    case 210: return getParentalAge(AS(CReceiverParentalAge));
    case 219: return getChannelList(AS(CReceiverChannelList));
    case 225: return getVideoEs(AS(CReceiverVideoEs));
    case 234: return getTunerAdvancedSetting(AS(CReceiverTunerAdvancedSetting));
    case 102: case 104: case 105: case 111: case 112: case 113: case 114: case 115: case 116: case 117:
    case 118: case 119: case 122: case 211: case 212: case 214: case 216:
      return kReceiverNotSupported;
    case 202: case 203: case 204: return kReceiverNotImplemented;
    default: return kReceiverInvalidArgument;
  }
}

uint32_t ReceiverControlLT::set(IReceiverParam* param) {
  if (param == nullptr) return kReceiverInvalidArgument;
  switch (param->getType()) {
    case 201: return setAreaCode(AS(CReceiverAreaCode));
    case 205: return setAudioEs(AS(CReceiverAudioEs));
    case 206: return setDualMono(AS(CReceiverDualMono));
    case 207: return setSubtitle(AS(CReceiverSubtitle));
    case 208: return setTextSuper(AS(CReceiverTextSuper));
    case 209: return setParentalPin(AS(CReceiverParentalPin));
    case 210: return setParentalAge(AS(CReceiverParentalAge));
    case 213: return setRemoteControlAccount(AS(CReceiverRemoteControlAccount));
    case 217: return setSurface(AS(CReceiverSurface));
    case 219: return setChannelList(AS(CReceiverChannelList));
    case 220: return setBmlControl(AS(CReceiverBml));
    case 221: return setBmlKey(AS(CReceiverBmlKey));
    case 222: return setFont(AS(CReceiverFont));
    case 223: return setSdRootPath(AS(CReceiverSdRoot));
    case 225: return setVideoEs(AS(CReceiverVideoEs));
    case 226: return setBmlTouch(AS(CReceiverBmlTouch));
    case 227: return setBmlConfirm(AS(CReceiverBmlConfirm));
    case 228: return setBmlCloseInputText(AS(CReceiverBmlCloseInputText));
    case 229: return setCurrentPosition(AS(CReceiverBmlCurrentPosition));
    case 230: return setBmlRAMPath(AS(CReceiverBmlRAMPath));
    case 231: return setFirstRequiredInfo(AS(CReceiverBmlFirstRequiredInfo));
    case 232: return setSegmentState(AS(CReceiverSegmentChange));
    case 233: return setBmlRAMAudio(AS(CReceiverRamAudio));
    case 234: return setTunerAdvancedSetting(AS(CReceiverTunerAdvancedSetting));
    case 235: return setMute(AS(CReceiverMute));
    case 236: return setBmlTVlinkRegister(AS(CReceiverBMLTvlinkRegister));
    case 237: return setAudioStereoMode(AS(CReceiverAudioStereoMode));
    case 238: return setMovieQualityImprovement(AS(CReceiverMovieQualityImprovement));
    case 239: return setAudioDelay(AS(CReceiverAudioDelay));
    case 240: return setBmlAuthorization(AS(CReceiverBmlAuthorization));
    case 241: return setFilePath(AS(CReceiverFilePath));
    case 242: return setInternalNotify(AS(CReceiverInternalNotify));
    case 243: return setTunerModule(AS(CReceiverTunerModule));
    case 244: return setVolume(AS(CReceiverVolume));
    case 245: return setFullhdRendering(AS(CReceiverFullhdRendering));
    // The cloud-recording play mode has no engine operation: the answer of an unlisted id.
    case CReceiverCloudRecPlayMode::kType: return kReceiverInvalidArgument;
    case 211: case 212: case 214: case 215: case 216: return kReceiverNotSupported;
    case 202: case 203: case 204: return kReceiverNotImplemented;
    default: return kReceiverInvalidArgument;
  }
}

uint32_t ReceiverControlLT::execute(IReceiverParam* param) {
  if (param == nullptr) return kReceiverInvalidArgument;
  switch (param->getType()) {
    case 301: return executeChannelScan(AS(CReceiverChannelScan));
    case 304: return executeEpgScan(AS(CReceiverEpgScan));
    case 307: return executeChannelTune(AS(CReceiverChannelTune));
    case 308: return executeStreamTransfer(AS(CReceiverStreamTransfer));
    case 309: return executeSelectChannel(AS(CReceiverSelectChannel));
    case 310: return executeSelectContent(AS(CReceiverSelectContent));
    case 311: return executeParentalUnlock(AS(CReceiverParentalUnlock));
    case 321: return executeSdEditContent(AS(CReceiverSdEditContent));
    case 322: return executeRecord(AS(CReceiverRecord));
    case 324: return executeBmlTvLink(AS(CReceiverBmlTvLink));
    case 325: return executeBmlOperateRAM(AS(CReceiverBMLOperateRAM));
    case 326: return executeTrickPlay(AS(CReceiverTrickPlay));
    case 327: return executeMultipleChannelTune(AS(CReceiverMultiplexChannelTune));
    case 328: return executeChannelSearch(AS(CReceiverChannelSearch));
    case 329: return executeDeleteNvram(AS(CReceiverDeleteNvram));
    case 330: return executeRepaintVideo(AS(CReceiverRepaintVideo));
    case 302: case 303: case 306: case 312: case 313: case 314: case 315: case 316: case 317: case 318:
    case 319: case 320:
      return kReceiverNotSupported;
    case 305: return kReceiverNotImplemented;
    default: return kReceiverInvalidArgument;
  }
}
#undef AS

// ---- ReceiverControlClient ----

namespace {
bool failedHard(uint32_t r) { return (r & 0xC0000000u) == 0xC0000000u; }
bool runsOneseg(int32_t s) { return IsStreamingOneseg(s); }
bool runsFullseg(int32_t s) { return IsStreamingFullseg(s); }
}  // namespace

ReceiverControlClient::ReceiverControlClient(ReceiverInitParam& param)
    : type_(param.type), isFullseg_(param.isFullseg) {
  internal_ = new (std::nothrow) VelmoraObserverInternal(this);
  ReceiverInitParam full{param.type, 1, 0, param.flag, param.standard};
  ReceiverInitParam one{param.type, 0, 1, param.flag, param.standard};
  fullseg_ = new (std::nothrow) ReceiverControlLT(full);
  oneseg_ = new (std::nothrow) ReceiverControlLT(one);
}

bool ReceiverControlClient::complete() const {
  return internal_ != nullptr && fullseg_ != nullptr && oneseg_ != nullptr;
}

// As in term: the receiver that is not main goes first, the main one last, since the main
// receiver's platform layer ends the builder whose players both receivers' clients hold.
ReceiverControlClient::~ReceiverControlClient() {
  const bool fullsegMain = IsMainFullseg(state_);
  ReceiverControlLT* first = fullsegMain ? oneseg_ : fullseg_;
  ReceiverControlLT* last = fullsegMain ? fullseg_ : oneseg_;
  delete first;
  delete last;
  delete internal_;
}

IReceiverControl* ReceiverControlClient::getMainReceiver() {
  return IsMainFullseg(state_) ? static_cast<IReceiverControl*>(fullseg_) : oneseg_;
}

IReceiverControl* ReceiverControlClient::getSubReceiver() {
  return IsMainFullseg(state_) ? static_cast<IReceiverControl*>(oneseg_) : fullseg_;
}

uint32_t ReceiverControlClient::init() {
  IReceiverControl* main = getMainReceiver();
  IReceiverControl* sub = getSubReceiver();
  uint32_t r = main->init();
  if (r >= 0x40000000u) {
    if (failedHard(r) && r > 0x8000000Du) term();
    return r;
  }
  sub->init();
  r = main->addObserver(internal_);
  if (failedHard(r)) {
    main->removeObserver(internal_);
    sub->removeObserver(internal_);
  } else if (r < 0x40000000u) {
    sub->addObserver(internal_);
  }
  if (failedHard(r) && r > 0x8000000Du) term();
  return r;
}

// The receiver that is not main ends first: the main one's platform layer ends the shared
// builder and its players, which the other's client must have let go of by then.
uint32_t ReceiverControlClient::term() {
  IReceiverControl* main = getMainReceiver();
  IReceiverControl* sub = getSubReceiver();
  sub->removeObserver(internal_);
  main->removeObserver(internal_);
  sub->term();
  return main->term();
}

uint32_t ReceiverControlClient::addObserver(IVelmoraObserver* observer) {
  observer_ = observer;
  return kReceiverOk;
}

uint32_t ReceiverControlClient::removeObserver(IVelmoraObserver*) {
  observer_ = nullptr;
  return kReceiverOk;
}

uint32_t ReceiverControlClient::get(IReceiverParam* param) {
  if (param == nullptr) return kReceiverResourceFailure;
  if (param->getType() == CReceiverProgram::kType) {
    auto* program = static_cast<CReceiverProgram*>(param);
    if (program->segmentSelector != nullptr)
      return (*program->segmentSelector != 0 ? oneseg_ : fullseg_)->get(param);
  }
  return getMainReceiver()->get(param);
}

uint32_t ReceiverControlClient::streamTransfer(IReceiverControl* receiver, int32_t action) {
  CReceiverStreamTransfer t;
  t.action = action;
  return receiver->execute(&t);
}

uint32_t ReceiverControlClient::setSegment(IReceiverControl* receiver, int32_t state) {
  CReceiverSegmentChange c;
  c.state = static_cast<SegmentState>(state);
  c.flag = segment_flag_;
  return receiver->set(&c);
}

uint32_t ReceiverControlClient::beginChangeSegment(int32_t n) {
  const int32_t c = state_;
  if (n == c) return kReceiverOk;
  const bool valid = n == 0 || n == 1 || (n >= 10 && n <= 13);
  if (!valid) return kReceiverInvalidArgument;
  if ((n == 0 || n == 10 || n == 11) && !runsOneseg(c)) streamTransfer(oneseg_, 1);
  if ((n == 1 || n == 12 || n == 13) && !runsFullseg(c)) streamTransfer(fullseg_, 1);
  if (IsMainFullseg(c) != IsMainFullseg(n) && bml_flag_ != 0) {
    IReceiverControl* oldMain = IsMainFullseg(c) ? static_cast<IReceiverControl*>(fullseg_) : oneseg_;
    IReceiverControl* newMain = IsMainFullseg(n) ? static_cast<IReceiverControl*>(fullseg_) : oneseg_;
    CReceiverBml off;
    off.control = 0;
    oldMain->set(&off);
    CReceiverBml on;
    on.control = 1;
    newMain->set(&on);
  }
  return kReceiverOk;
}

uint32_t ReceiverControlClient::endChangeSegment(int32_t n, uint8_t flag) {
  const int32_t c = state_;
  if (n == c) return kReceiverOk;
  if ((n == 0 || n == 10) && runsFullseg(c)) streamTransfer(fullseg_, 3);
  if ((n == 1 || n == 13) && runsOneseg(c)) streamTransfer(oneseg_, 3);
  if (n == 11 && !runsFullseg(c)) streamTransfer(fullseg_, 1);
  if (n == 12 && !runsOneseg(c)) streamTransfer(oneseg_, 1);
  const bool mainChanged = IsMainFullseg(c) != IsMainFullseg(n);
  state_ = n;
  segment_flag_ = flag;
  if (mainChanged) {
    ReceiverControlLT* main = IsMainFullseg(n) ? fullseg_ : oneseg_;
    note_msg_t video{};
    video.type = 3;
    video.sub = 11;
    main->notify(&video);
    note_msg_t audio{};
    audio.type = 3;
    audio.sub = 12;
    main->notify(&audio);
  }
  return kReceiverOk;
}

uint32_t ReceiverControlClient::set(IReceiverParam* param) {
  if (param == nullptr) return kReceiverResourceFailure;
  const int id = param->getType();
  int32_t next = state_;
  uint8_t flag = segment_flag_;
  if (id == CReceiverSegmentChange::kType) {
    auto* change = static_cast<CReceiverSegmentChange*>(param);
    next = change->state;
    flag = change->flag;
    const uint32_t r = beginChangeSegment(next);
    if (r != 0) return r;
  }
  uint32_t result;
  if (id == CReceiverSurface::kType) {
    const int32_t kind = static_cast<CReceiverSurface*>(param)->kind;
    result = (kind == 5 || kind == 6 || kind == 7 ? oneseg_ : fullseg_)->set(param);
  } else if (id == CReceiverBml::kType) {
    bml_flag_ = static_cast<CReceiverBml*>(param)->control == 1 ? 1 : 0;
    result = getMainReceiver()->set(param);
  } else {
    getMainReceiver()->set(param);
    result = getSubReceiver()->set(param);
  }
  if (id == CReceiverSegmentChange::kType) return endChangeSegment(next, flag);
  return result;
}

uint32_t ReceiverControlClient::recordRule(CReceiverRecord* record, IReceiverControl* receiver) {
  if (record->medium == kMediumFileSystem) {
    if (receiver != fullseg_) return kReceiverOk;
    if (!runsFullseg(state_)) return kReceiverNotAvailable;
    return receiver->execute(record);
  }
  if (record->medium == kMediumSd) {
    if (receiver != oneseg_) return kReceiverOk;
    if (!runsOneseg(state_)) return kReceiverNotAvailable;
    return receiver->execute(record);
  }
  return kReceiverOk;
}

template <class Form>
uint32_t ReceiverControlClient::executeChannelTuneCore(IReceiverControl* receiver, CReceiverChannelTune* tune,
                                                       uint16_t serviceId) {
  Form request;
  CReceiverChannelTune& r = request;
  switch (tune->kind) {
    case 0: r = *tune; break;
    case 3:
      r.kind = 3;
      r.networkId = tune->networkId;
      r.serviceId = serviceId;
      break;
    case 4:
      if (receiver != fullseg_) return kReceiverInvalidArgument;
      r = *tune;
      break;
    case 5:
      r.kind = 5;
      r.serviceId = serviceId;
      r.wave = IReceiverParam::kWaveTerrestrial;
      r.channelNumber = tune->channelNumber;
      r.frequency = tune->frequency;
      break;
    case 6:
      r.kind = 6;
      r.serviceId = serviceId;
      r.wave = tune->wave;
      r.frequency = tune->frequency;
      break;
    default: return kReceiverInvalidArgument;
  }
  r.streamSource = tune->streamSource;
  return receiver->execute(&request);
}

uint32_t ReceiverControlClient::executeChannelTune(IReceiverControl* receiver, CReceiverChannelTune* tune, bool asSub) {
  if (receiver == nullptr || tune == nullptr) return kReceiverInvalidArgument;
  uint16_t serviceId = asSub ? 0 : tune->serviceId;
  bool select = tune->getType() == CReceiverSelectChannel::kType;
  if (tune->getType() == CReceiverMultiplexChannelTune::kType) {
    auto* multi = static_cast<CReceiverMultiplexChannelTune*>(tune);
    select = multi->selector == 1;
    switch (multi->target) {
      case 3:
        if (asSub) serviceId = multi->secondServiceId;
        break;
      case 2:
        if (receiver != fullseg_) return kReceiverOk;
        break;
      case 1:
        if (receiver != oneseg_) return kReceiverOk;
        break;
      default: return kReceiverOk;
    }
  }
  if (!asSub)
    return select ? executeChannelTuneCore<CReceiverSelectChannel>(receiver, tune, serviceId)
                  : executeChannelTuneCore<CReceiverChannelTune>(receiver, tune, serviceId);
  const bool bothRun = state_ == 11 || state_ == 12;
  if (select && bothRun) return executeChannelTuneCore<CReceiverSelectChannel>(receiver, tune, serviceId);
  return executeChannelTuneCore<CReceiverChannelTune>(receiver, tune, serviceId);
}

uint32_t ReceiverControlClient::executeInternal(IReceiverParam* param, IReceiverControl* receiver) {
  const int id = param->getType();
  const bool main = receiver == getMainReceiver();
  if (id == 307 || id == 309 || id == 327)
    return executeChannelTune(receiver, static_cast<CReceiverChannelTune*>(param), !main);
  if (id == 322) return recordRule(static_cast<CReceiverRecord*>(param), receiver);
  if (main) return receiver->execute(param);
  if (id == 308 || id == 324 || id == 325) return receiver->execute(param);
  return kReceiverOk;
}

uint32_t ReceiverControlClient::execute(IReceiverParam* param) {
  if (param == nullptr) return kReceiverResourceFailure;
  const int id = param->getType();
  IReceiverControl* chosen[2] = {};
  int count = 0;
  int32_t action = 0;
  if (id == 308) action = static_cast<CReceiverStreamTransfer*>(param)->action;
  if (id == 322) action = static_cast<CReceiverRecord*>(param)->action;
  switch (id) {
    case 307: case 309: case 322: case 324: case 325: case 327: case 329:
      chosen[count++] = getMainReceiver();
      chosen[count++] = getSubReceiver();
      break;
    case 308:
      if (action != 1) {
        chosen[count++] = getSubReceiver();
        chosen[count++] = getMainReceiver();
      }
      break;
    case 328:
      chosen[count++] = static_cast<CReceiverChannelSearch*>(param)->segment == 1
                            ? static_cast<IReceiverControl*>(fullseg_)
                            : oneseg_;
      break;
    default: chosen[count++] = getMainReceiver(); break;
  }
  // Preparation.
  if (id == 308 && action == 3) {
    if (state_ == 12)
      for (int i = 0; i < count; ++i) setSegment(chosen[i], 13);
    else if (state_ == 11)
      for (int i = 0; i < count; ++i) setSegment(chosen[i], 10);
  } else if (id == 328) {
    CReceiverStreamTransfer stop;
    stop.action = 3;
    executeInternal(&stop, getSubReceiver());
    executeInternal(&stop, getMainReceiver());
  } else if (id == 309 && (state_ == 11 || state_ == 12)) {
    CReceiverStreamTransfer stop;
    stop.action = 3;
    executeInternal(&stop, getMainReceiver());
    executeInternal(&stop, getSubReceiver());
  }
  uint32_t results[2] = {};
  for (int i = 0; i < count; ++i) results[i] = executeInternal(param, chosen[i]);
  // Completion.
  uint32_t result = count == 2 ? results[1] : count == 1 ? results[0] : kReceiverOk;
  if (id == 322) {
    if (action == 1 && state_ >= 2) setSegment(fullseg_, state_);
    result = results[0] != 0 ? results[0] : results[1];
  } else if (id == 308 && action == 3) {
    if (state_ == 12)
      for (int i = 0; i < count; ++i) setSegment(chosen[i], 12);
    else if (state_ == 11)
      for (int i = 0; i < count; ++i) setSegment(chosen[i], 11);
  }
  return result;
}

int32_t ReceiverControlClient::VelmoraObserverInternal::notify(const IVelmoraNote* note) {
  ReceiverControlClient* pair = owner_;
  IVelmoraObserver* app = pair->observer_.load();
  if (app == nullptr || note == nullptr) return 0;
  const int32_t s = pair->state_.load();
  if (note->getType() == VelmoraStreamMessage::kType) {
    const auto* m = static_cast<const VelmoraStreamMessage*>(note);
    if (m->event == 0 && m->isFullseg == 0) {
      CReceiverInternalNotify first;
      first.flag = 0;
      pair->fullseg_->set(&first);
    }
  } else if (note->getType() == VelmoraComponentCount::kType) {
    const auto* c = static_cast<const VelmoraComponentCount*>(note);
    const bool fromFull = c->isFullseg != 0;
    if (fromFull && (s == 0 || s == 10 || s == 11)) return 0;
    if (!fromFull && (s == 1 || s == 12 || s == 13)) return 0;
  }
  return app->notify(note);
}
