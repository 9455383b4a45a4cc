// The HDD playback engine: plays a title of the HDD title store to the TV output. Its task
// "HddPlay" reads the title one VOBU at a time as 192-byte timestamped packets, hands them to
// the player, runs the decoders and a play clock (45 kHz ticks from the title start), and does
// normal play, pause, slow and fast forward, reverse, skips, title division, audio selection
// and parental holds. It follows the PAT and PMT of the played stream with section filters and
// keeps the latest PMT section and the caption and superimposed-text PES packets for the
// caption side. The recorder model is its only caller; it reports through six callbacks, all
// called with the engine's mutex released.
//
// Every device call goes through one table (hdd_play_device.h).
// Results: 0 success; 0x80000001 bad argument, absent audio or refused division; 0x80000002
// wrong state; 0x80000003 speed already set; 0x80000004 no player buffer; 0x80000009 title
// end; 0x8000000A device failure; 0x8000003F parental hold (end callback only).
#pragma once

#include <cstdint>

inline constexpr uint32_t kHddPlayOk = 0;
inline constexpr uint32_t kHddPlayBadArg = 0x80000001u;
inline constexpr uint32_t kHddPlayBadState = 0x80000002u;
inline constexpr uint32_t kHddPlaySameSpeed = 0x80000003u;
inline constexpr uint32_t kHddPlayNoBuffer = 0x80000004u;
inline constexpr uint32_t kHddPlayTitleEnd = 0x80000009u;
inline constexpr uint32_t kHddPlayDevice = 0x8000000Au;
inline constexpr uint32_t kHddPlayParental = 0x8000003Fu;

inline constexpr uint32_t kHddPlayTicksPerSecond = 45000;
inline constexpr uint32_t kHddPlayFrameTicks = 1501;
inline constexpr uint32_t kHddPlayEitSize = 6752;

// Status record: kind (0 started, 1 stopped, 2 speed changed, 3 skipped, 4 one-second tick),
// speed step, skip amount in ms, forward, play position and title length in seconds.
struct hdd_play_status_t {
  uint32_t kind;
  uint32_t speedStep;
  uint32_t skipMs;
  uint32_t forward;
  uint32_t playSeconds;
  uint32_t lengthSeconds;
};
static_assert(sizeof(hdd_play_status_t) == 24, "six words");

// Play request: the title, resume (non-zero: from the title's last stop position), the
// dual-mono mode and the callbacks.
struct hdd_play_param_t {
  uint32_t title;
  uint32_t resume;
  uint8_t dualMono;
  void (*end)(uint32_t result);
  void (*status)(const hdd_play_status_t* status);
  void (*pmt)();
  void (*pes)(uint32_t filter_id, uint32_t pid);
  void (*eit)();
  void (*error)(uint32_t flags);
};

// Audio status: count (0..2), 1 when the second audio decodes, dual-mono mode, the channel
// word of the audio information, the decoded audio PID.
struct hdd_play_audio_status_t {
  uint32_t count;
  uint32_t second;
  uint32_t dualMono;
  uint32_t channel;
  uint32_t pid;
};

uint32_t DRTPF_Model_HddPlay_Initialize();
void DRTPF_Model_HddPlay_Finalize();
uint32_t DRTPF_Model_HddPlay_Play(const hdd_play_param_t* param);
void DRTPF_Model_HddPlay_Stop();
uint32_t DRTPF_Model_HddPlay_ChangePlaySpeed(int32_t speed);
int32_t DRTPF_Model_HddPlay_GetPlaySpeed();
uint32_t DRTPF_Model_HddPlay_SkipPlay(int32_t amount_ms);
uint32_t DRTPF_Model_HddPlay_JudgeDivideTitle();
uint32_t DRTPF_Model_HddPlay_DivideTitle();
void DRTPF_Model_HddPlay_SetParentalFree();
uint32_t DRTPF_Model_HddPlay_GetTitleNum(uint32_t* title);
uint32_t DRTPF_Model_HddPlay_isPlaying();
void DRTPF_Model_HddPlay_isPlaying_forDbgShell();
void DRTPF_Model_HddPlay_GetAudioStatus(hdd_play_audio_status_t* out);
uint32_t DRTPF_Model_HddPlay_ChangePlayAudio(uint32_t index, uint32_t dual_mono);
// Keeps the engine's mutex until DRTPF_Model_HddPlay_ReleasePMT; the low-hierarchy flag.
uint32_t DRTPF_Model_HddPlay_GetPMT(uint8_t** data, uint32_t* length, uint8_t** wrap_data,
                                    uint32_t* wrap_length, uint32_t* terrestrial, uint32_t* low);
void DRTPF_Model_HddPlay_ReleasePMT();
uint32_t DRTPF_Model_HddPlay_StartPesFilter(uint32_t filter_id, uint32_t pid);
void DRTPF_Model_HddPlay_StopPesFilter(uint32_t filter_id);
void DRTPF_Model_HddPlay_GetPesData(uint32_t filter_id, uint8_t** data, uint32_t* length);
void DRTPF_Model_HddPlay_ReleasePesData(uint32_t filter_id);
uint32_t DRTPF_Model_HddPlay_GetEit(void* record);
uint32_t DRTPF_Model_HddPlay_GetPCR(uint32_t* high, uint32_t* low);
void DRTPF_Model_HddPlay_Debug_SetFrameDrop();

// Play state for the debug shell: 0 stopped, 1 playing, 2 restarting.
uint32_t HddPlay_PlayState();
// What the debug shell and tests read of a play: the state, the speed as set (999 included),
// the play clock, the time the last start or restart read asked for, the title length and the
// parental state.
struct hdd_play_debug_t {
  uint32_t playState;
  int32_t speed;
  uint32_t playTime;
  uint32_t lastReadTime;
  uint32_t titleLength;
  int32_t parentalRating;
};
hdd_play_debug_t HddPlay_DebugState();
// Stops the task and frees the record, so that the next initialisation starts afresh (the
// recorder model's finalize and tests).
void HddPlay_Shutdown();
