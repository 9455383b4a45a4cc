// The parameter objects of receiver requests. A request is addressed by the object's type id
// alone: get reads ids 101-131 and 201-234, set writes ids 201-245, execute runs ids 301-330.
// The caller owns the object; arrays a receiver allocates into it (array new) belong to the
// caller afterwards. The two records that cross the interface in arrays, Channel and Program,
// have fixed layouts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tv-app/receiver-control/control/receiver_result.h"
#include "tv-app/receiver/platform/geometry.h"

class IReceiverParam {
 public:
  virtual ~IReceiverParam() = default;
  virtual int getType() const = 0;

  // One bit per wave; channel-list requests use them as a mask.
  enum BroadcastWave : int32_t {
    kWaveTerrestrial = 1,
    kWaveBs = 2,
    kWaveCs = 4,
    kWaveMobile = 8,  // terrestrial mobile multimedia
  };

  // How a text field is encoded.
  enum CharCode : int32_t {
    kCharAribEightUnit = 0,
    kCharShiftJis = 1,
    kCharUtf16Le = 2,
    kCharRaw = 3,
  };

  struct Channel {
    int32_t charCode;         // code of the two names
    int32_t recordWord;       // the library channel record's first word (-1 when unset)
    uint32_t frequency;       // Hz
    int32_t channelNumber;    // terrestrial number from the frequency (output; -1 when empty)
    uint16_t threeDigitNumber;
    uint8_t branchNumber;
    uint16_t networkId;
    uint16_t transportStreamId;
    uint16_t serviceId;
    uint8_t serviceType;      // ARIB service_type
    uint8_t affiliationIdCount;  // at most 12
    uint8_t affiliationIds[12];
    uint8_t remoteControlNumber;
    uint8_t tsName[42];       // 21 UTF-16 units
    uint8_t tsNameLength;     // bytes
    uint8_t serviceName[42];
    uint8_t serviceNameLength;
    uint8_t reserved[256];
  };

  struct Genre {
    int32_t contentNibbles;
    uint8_t userNibbles;
  };

  struct ExtendedItem {
    int32_t nameLength;
    uint8_t name[34];
    int32_t textLength;
    uint8_t text[1602];
  };

  struct Program {
    int32_t charCode;         // input: the code wanted for every text
    uint8_t statusFlag;       // 1 when the parser's status byte is 2
    uint16_t eventId;
    uint8_t notShareSource;   // 1 when the event is not the source of an event share
    uint16_t shareServiceId;
    uint16_t shareEventId;
    int32_t titleLength;
    uint8_t title[162];
    int64_t startTime;        // seconds since 1970, broadcast local time; 0 when absent
    int32_t duration;         // seconds; 0 when absent
    int32_t descriptionLength;
    uint8_t description[322];
    uint8_t componentFlag;
    uint8_t genreCount;       // at most 8
    uint8_t audioFlag;
    int32_t componentType;    // 0 when absent
    uint8_t componentTag;     // 0xFF when absent
    Genre genres[8];
    uint8_t audioCount;
    int32_t audio[2];         // both -1 when absent
    uint8_t extendedItemCount;  // at most 16
    ExtendedItem extendedItems[16];
    uint8_t videoInfo[3];     // two 4-bit values each, high and low
    uint8_t freeFlag;
    uint8_t reserved;
    uint8_t extraByte;        // 0xFF unless the parser marks it present
  };
};

static_assert(offsetof(IReceiverParam::Channel, networkId) == 20, "Channel layout");
static_assert(offsetof(IReceiverParam::Channel, affiliationIds) == 28, "Channel layout");
static_assert(offsetof(IReceiverParam::Channel, tsName) == 41, "Channel layout");
static_assert(offsetof(IReceiverParam::Channel, serviceName) == 84, "Channel layout");
static_assert(offsetof(IReceiverParam::Channel, reserved) == 127, "Channel layout");
static_assert(sizeof(IReceiverParam::Channel) == 384, "Channel layout");
static_assert(sizeof(IReceiverParam::Genre) == 8, "Program genre layout");
static_assert(sizeof(IReceiverParam::ExtendedItem) == 1648, "Program extended item layout");
static_assert(offsetof(IReceiverParam::Program, titleLength) == 16, "Program layout");
static_assert(offsetof(IReceiverParam::Program, startTime) == 184, "Program layout");
static_assert(offsetof(IReceiverParam::Program, description) == 200, "Program layout");
static_assert(offsetof(IReceiverParam::Program, componentType) == 528, "Program layout");
static_assert(offsetof(IReceiverParam::Program, genres) == 536, "Program layout");
static_assert(offsetof(IReceiverParam::Program, audio) == 604, "Program layout");
static_assert(offsetof(IReceiverParam::Program, extendedItems) == 616, "Program layout");
static_assert(offsetof(IReceiverParam::Program, videoInfo) == 26984, "Program layout");
static_assert(sizeof(IReceiverParam::Program) == 26992, "Program layout");

// A parameter class whose type id is fixed.
template <int Id, class Base = IReceiverParam>
class ReceiverParamOf : public Base {
 public:
  static constexpr int kType = Id;
  int getType() const override { return Id; }
};

// Base of the caption and superimposed-text selections: 0 off, 1 first, 2 second language.
class IReceiverCaption : public IReceiverParam {
 public:
  uint8_t selection = 0;
};

// Base of commands that carry an action word.
class IReceiverParamExecutable : public IReceiverParam {
 public:
  int32_t action = 0;
};

// ---- get ----

class CReceiverChannel : public ReceiverParamOf<101> {
 public:
  static constexpr int kMaxChannels = 27;
  int32_t kind = 0;  // 0 scanner list of one wave, 1 history, 2 scanner list of all waves, 3 live stream
  BroadcastWave wave = kWaveTerrestrial;
  int32_t index = 0;
  Channel channels[kMaxChannels] = {};
  int32_t count = 0;
};

class CReceiverAntennaLevel : public ReceiverParamOf<106> {
 public:
  int32_t mode = 0;  // 0 level, 1 detail text
  int32_t level = 0;
  uint8_t synchronised = 0;
  char detail[1024] = {};
  int32_t detailLength = 0;
};

class CReceiverProgram : public ReceiverParamOf<107> {
 public:
  static constexpr int kMaxPrograms = 10;
  int32_t kind = 2;  // must be 2
  Program programs[kMaxPrograms] = {};  // present, following, then further events
  int32_t count = 0;
  uint8_t* segmentSelector = nullptr;   // read only by the receiver pair
};

class CReceiverProgramList : public ReceiverParamOf<108> {
 public:
  uint16_t serviceId = 0;
  int64_t windowStart = 0;   // seconds
  int32_t windowLength = 0;  // seconds
  uint32_t queryFlags = 0;
  int32_t count = 0;
  Program* programs = nullptr;  // allocated by the receiver
};

class CReceiverSubtitleInfo : public ReceiverParamOf<109> {
 public:
  uint32_t info[2] = {};
};

class CReceiverTextSuperInfo : public ReceiverParamOf<110> {
 public:
  uint32_t info[2] = {};
};

class CReceiverLogo : public ReceiverParamOf<120> {};
class CReceiverRemoteControlStatus : public ReceiverParamOf<121> {};
class CReceiverTranscodeSettings : public ReceiverParamOf<123> {};

// Medium words of the storage requests.
enum ReceiverMedium : int32_t { kMediumSd = 0, kMediumFileSystem = 1 };

class CReceiverSdContent : public ReceiverParamOf<124> {
 public:
  uint32_t storageHandle = 0;
  int32_t medium = kMediumSd;
  void* recordings = nullptr;  // the medium's recording records, allocated by the receiver
  int32_t count = 0;
};

class CReceiverSdCardInfo : public ReceiverParamOf<125> {
 public:
  uint32_t storageHandle = 0;
  int32_t medium = kMediumSd;
  void* state = nullptr;  // the medium's storage state record
};

class CReceiverSdCardLimitedInfo : public ReceiverParamOf<128> {
 public:
  uint32_t storageHandle = 0;
  int32_t medium = kMediumSd;
  uint32_t limits[3] = {};
};

class CReceiverIsBmlDataReceiving : public ReceiverParamOf<129> {};

class CReceiverPCR : public ReceiverParamOf<130> {
 public:
  uint64_t pcr = 0;
};

class CReceiverPhysicalChannel : public ReceiverParamOf<131> {
 public:
  int32_t channelNumber = 0;  // out
  uint32_t frequency = 0;     // in, Hz
};

class CReceiverChannelList : public ReceiverParamOf<219> {
 public:
  uint8_t wave = 0;  // get: a mask of BroadcastWave bits; set: exactly one bit
  uint32_t count = 0;
  Channel* channels = nullptr;
};

class CReceiverTunerAdvancedSetting : public ReceiverParamOf<234> {
 public:
  // get: 4 antenna, 5 external LNA, 6 external antenna present;
  // set: 0 RS flag, 1 tuner log flag, 2 antenna, 3 external LNA.
  int32_t item = 0;
  uint8_t* flag = nullptr;
  uint32_t* antenna = nullptr;
  uint32_t* lna = nullptr;
  uint8_t externalAntenna = 0;
};

// ---- get and set ----

class CReceiverAreaCode : public ReceiverParamOf<201> {
 public:
  uint8_t areaCode = 0;  // 10-62
};

class CReceiverAudioEs : public ReceiverParamOf<205> {
 public:
  uint8_t index = 0;  // 1-8, 0 none
};

class CReceiverDualMono : public ReceiverParamOf<206> {
 public:
  int32_t output = 1;  // 1-3
};

class CReceiverSubtitle : public ReceiverParamOf<207, IReceiverCaption> {};
class CReceiverTextSuper : public ReceiverParamOf<208, IReceiverCaption> {};

class CReceiverParentalPin : public ReceiverParamOf<209> {
 public:
  int16_t pin = -1;         // at most 9999; below -1 counts as -1
  uint8_t reevaluate = 0;   // set: re-evaluate the lock now
};

class CReceiverParentalAge : public ReceiverParamOf<210> {
 public:
  int8_t age = -1;  // below -1 counts as -1
};

class CReceiverVideoEs : public ReceiverParamOf<225> {
 public:
  uint8_t index = 0;  // 1-8
};

// ---- set ----

class CReceiverRemoteControlAccount : public ReceiverParamOf<213> {};

class CReceiverSurface : public ReceiverParamOf<217> {
 public:
  int32_t kind = 0;         // 1, 2, 3, 5, 6
  void* target = nullptr;   // drawing target
  CURect rects[3];          // kinds 1 and 5: three; 2, 3 and 6: the first
  uint16_t value = 0;       // kinds 1 and 5
  int32_t captionLayout = 0;  // kinds 2, 3 and 6
  int32_t extra[2] = {};    // kind 6
};

class CReceiverBml : public ReceiverParamOf<220> {
 public:
  uint8_t control = 0;
};

class CReceiverBmlKey : public ReceiverParamOf<221> {};

class CReceiverFont : public ReceiverParamOf<222> {
 public:
  int32_t slot = 0;  // 0 caption font, 1 second font
  const char* path = nullptr;
};

class CReceiverSdRoot : public ReceiverParamOf<223> {
 public:
  const char* rootPath = nullptr;  // when null, fsSetup is read
  void* fsSetup = nullptr;         // the file-system recording set-up record
};

class CReceiverBmlTouch : public ReceiverParamOf<226> {};
class CReceiverBmlConfirm : public ReceiverParamOf<227> {};
class CReceiverBmlCloseInputText : public ReceiverParamOf<228> {};
class CReceiverBmlCurrentPosition : public ReceiverParamOf<229> {};
class CReceiverBmlRAMPath : public ReceiverParamOf<230> {};
class CReceiverBmlFirstRequiredInfo : public ReceiverParamOf<231> {};
class CReceiverRamAudio : public ReceiverParamOf<233> {};
class CReceiverBMLTvlinkRegister : public ReceiverParamOf<236> {};
class CReceiverBmlAuthorization : public ReceiverParamOf<240> {};
// Accepted and ignored by the engine (answers 0).
class CReceiverFilePath : public ReceiverParamOf<241> {
 public:
  int32_t kind = 0;
  const char* path = nullptr;  // not owned
  uint32_t size = 0;
};

class CReceiverSegmentChange : public ReceiverParamOf<232> {
 public:
  SegmentState state = kSegmentJudgedFullseg;
  uint8_t flag = 0;  // passed to the platform
};

class CReceiverMute : public ReceiverParamOf<235> {
 public:
  uint8_t mute = 0;
  uint32_t player = 0;  // main or sub
};

class CReceiverAudioStereoMode : public ReceiverParamOf<237> {
 public:
  uint32_t mode = 0;
};

class CReceiverMovieQualityImprovement : public ReceiverParamOf<238> {
 public:
  uint8_t first = 0;
  uint8_t second = 0;
};

class CReceiverAudioDelay : public ReceiverParamOf<239> {
 public:
  int32_t delay = 0;
};

class CReceiverInternalNotify : public ReceiverParamOf<242> {
 public:
  uint8_t flag = 0;  // 0: the first one-segment frame was shown
};

class CReceiverTunerModule : public ReceiverParamOf<243> {
 public:
  void* transport = nullptr;  // the network transport object, passed down unchanged, not owned
};

class CReceiverVolume : public ReceiverParamOf<244> {
 public:
  float volume = 0.0f;
  uint32_t player = 0;
};
static_assert(sizeof(float) == 4, "volume is a 32-bit float");

class CReceiverFullhdRendering : public ReceiverParamOf<245> {
 public:
  uint8_t flag = 0;
};

// The cloud-recording play mode the application model sends after each creation. The engine
// has no operation for it and answers as for any id outside its set table (0x80000001).
class CReceiverCloudRecPlayMode : public ReceiverParamOf<246> {
 public:
  uint8_t flag = 0;
};

// ---- execute ----

class CReceiverChannelScan : public ReceiverParamOf<301> {
 public:
  int32_t action = 0;  // 1 start, 2 cancel, 3 stop
  uint8_t waveMask = 0;
  int32_t firstValue = 0;
  uint32_t* channels = nullptr;  // terrestrial and mobile multimedia
  int32_t channelCount = 0;
};

class CReceiverEpgScan : public ReceiverParamOf<304> {};

// The tune record. kind says how the channel is given (0, 3, 4, 5, 6, 7 or 8).
class CReceiverChannelTune : public ReceiverParamOf<307> {
 public:
  int32_t kind = 0;
  uint32_t networkService = 0;  // kind 0: network id high 16 bits, service id low 16 bits
  uint16_t networkId = 0;       // kinds 3, 7
  uint16_t serviceId = 0;       // kinds 3, 5, 6, 7, 8
  int32_t wave = kWaveTerrestrial;  // kinds 4, 6
  uint16_t number = 0;          // kind 4
  uint8_t branch = 0;           // kind 4
  int32_t channelNumber = 0;    // kind 5; 0: derived from the frequency
  uint32_t frequency = 0;       // kinds 5, 6, 8; Hz
  const char* streamSource = nullptr;  // read for type 309 only
  uint16_t extra = 0;           // kind 6
};

class CReceiverSelectChannel : public CReceiverChannelTune {
 public:
  static constexpr int kType = 309;
  int getType() const override { return kType; }
};

class CReceiverStreamTransfer : public ReceiverParamOf<308, IReceiverParamExecutable> {};  // 1 start, 3 stop

class CReceiverSelectContent : public ReceiverParamOf<310> {
 public:
  const char* source = nullptr;
  uint64_t sourceArgument = 0;
  uint16_t contentId = 0;
};

class CReceiverParentalUnlock : public ReceiverParamOf<311> {
 public:
  int16_t pin = -1;
};

class CReceiverSdEditContent : public ReceiverParamOf<321> {
 public:
  int32_t action = 0;  // 0 rename, 1 delete, 2 write-protect
  uint32_t storageHandle = 0;
  int32_t index = 0;
  void* record = nullptr;
  int32_t medium = kMediumSd;
};

class CReceiverRecord : public ReceiverParamOf<322> {
 public:
  int32_t action = 0;        // 0 start, 1 stop
  uint32_t storageType = 1;  // 1 or 2
  int32_t medium = kMediumSd;
  void* sdStart = nullptr;
  void* sdEnd = nullptr;
  void* fsStart = nullptr;
  void* fsEnd = nullptr;
  uint32_t serviceId = 0;    // SD start: the service to record
};

class CReceiverBmlTvLink : public ReceiverParamOf<324> {};
class CReceiverBMLOperateRAM : public ReceiverParamOf<325> {};

class CReceiverTrickPlay : public ReceiverParamOf<326> {
 public:
  // 0 seek, 1 fast play, 2 pause, 3 play, 4 get position, 5 set rate, 6 get stop position.
  int32_t operation = 0;
  int32_t seekOrigin = 0;
  int64_t seekOffset = 0;
  int32_t speed = 0;  // speed or rate
  int64_t position = 0;      // out
  int64_t stopPosition = 0;  // out
};

class CReceiverMultiplexChannelTune : public ReceiverParamOf<327, CReceiverChannelTune> {
 public:
  int32_t selector = 0;  // 0 tune as 307, 1 tune as 309
  int32_t target = 3;    // 1 one-segment receiver, 2 full-segment receiver, 3 both
  uint16_t secondServiceId = 0;  // for the pair's one-segment receiver
};

class CReceiverChannelSearch : public ReceiverParamOf<328> {
 public:
  int32_t action = 0;   // 1 start, 2 cancel, 3 stop
  int32_t segment = 0;  // 1 full-segment receiver, else one-segment receiver
  int32_t waveMask = 0;
  int32_t firstValue = 0;
  int32_t startChannel = 0;
  int32_t direction = 0;
  uint8_t last = 0;
};

class CReceiverDeleteNvram : public ReceiverParamOf<329> {};
class CReceiverRepaintVideo : public ReceiverParamOf<330> {};

// The library broadcast type of a wave (a value outside 2-8 converts to 0, terrestrial).
int32_t receiverWaveToBroadcastType(int32_t wave);
