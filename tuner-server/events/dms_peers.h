// What the media-server back end asks of models that are not part of it (programme guide,
// downloads, recorder, tuner manager) beyond what the model core's peers give (scanner lists,
// remote-control keys, the current programme: model_peers.h). Each model installs its own
// functions here when it initialises; until then the back end sees the defaults below, which
// answer "not available" (0x8000000A, nothing held). Tests install doubles.
//
// Entries are called from the proxy's connection threads and the media-server task; each
// model guards its own data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct dms_peers_t {
  // Programme guide: the guide's read lock, and its export form (the stream without its
  // saved header) of a wave (1 terrestrial, 2 BS, 3 CS), limited to one transport stream
  // when tsid is not 0; called with the lock held. Default: the lock does nothing, the
  // export is refused.
  uint32_t (*epg_lock)();
  uint32_t (*epg_unlock)();
  uint32_t (*epg_get_stream)(uint8_t wave, uint16_t tsid, std::vector<uint8_t>* out);
  // Logos (type 5: the PNG without its palette): the image size, 0 when there is none; the
  // wave's read lock is held from the get to the release whatever the get answered. Default:
  // none.
  uint32_t (*logo_get)(uint16_t id, uint32_t type, const uint8_t** data, int32_t wave);
  void (*logo_release)(int32_t wave);
  // Thumbnails of recorded titles. 0x80000005 from the data call: rewritten since the size
  // was asked. Default: refused.
  uint32_t (*thumbnail_size)(uint32_t uid, uint32_t* size);
  uint32_t (*thumbnail_data)(uint32_t uid, uint8_t* buffer, uint32_t* length, uint32_t size);
  // Tuner manager: the watching unit's frequency and level. Default: refused.
  uint32_t (*tuner_get_info_for_cds)(uint32_t* frequency, uint32_t* level);
  // Recorder: storage state (3 ready) and deletion of a title. Default: refused.
  uint32_t (*recorder_hdd_state)(uint8_t* state);
  uint32_t (*recorder_delete_title)(uint32_t uid);
  // Recorder: the selected recording volume's total and free bytes, and the assumed bit rate
  // of the recording preset (its bit rate / 1000). Default: refused.
  uint32_t (*recorder_hdd_size)(uint64_t* total, uint64_t* free_bytes);
  uint32_t (*recorder_assumed_bitrate)(double* bitrate);
  // The channel scanner's frequency value of a channel-list entry. Default: the entry's own
  // frequency field.
  uint32_t (*scanner_band_frequency)(const uint8_t* channel_entry, uint8_t source);
  // Initial settings the content directory reads. Default: all services listed, no
  // shared-event selection, parental-control method 1.
  uint32_t (*setting_tv_only)();
  uint32_t (*setting_select_by_shared_event)();
  uint32_t (*setting_parental_method)();

  // ---- What the system-manager and recorder adaptors ask ----
  // Recorder: its status (2 to 4 recording) with the channel being recorded. Default 0, idle.
  uint32_t (*recorder_status_with_service)(uint8_t* source, uint16_t* service_id);
  // Recorder: a title's record; 0 when it was read. Default: refused.
  uint32_t (*recorder_title_info)(uint32_t uid, struct dms_title_info_t* info);
  // Recorder: the thumbnail lock. Default: nothing, 0.
  uint32_t (*recorder_thumbnail_lock)();
  uint32_t (*recorder_thumbnail_unlock)();
  // Recorder: play-out of a title to the media server. The status is two words (first: 1 when
  // nothing plays out, 10 after the end, 11 after an error); positions are 45 kHz units; the
  // notify callback is called on every status change. Default: all refused.
  uint32_t (*playout_open)(uint32_t uid, uint32_t moving, void (*notify)());
  uint32_t (*playout_close)();
  uint32_t (*playout_status)(uint32_t status[2]);
  uint32_t (*playout_playtime)(uint32_t* play_time);
  uint32_t (*playout_seek)(uint32_t* position);
  uint32_t (*playout_start)();
  uint32_t (*playout_stop)();
  // Programme guide: the age rating of the event on air on a channel at `now` (runtime
  // seconds); 0 when there is such an event with a rating. Default: none.
  uint32_t (*epg_event_rating)(uint8_t source, uint16_t service_id, int64_t now, uint8_t* rating);
  // Tuner manager: whether the recording unit transfers a stream now. Default 0.
  uint32_t (*tuner_rec_unit_transferring)();
  // Initial setting: live viewing of the channel being recorded allowed. Default 0.
  uint32_t (*setting_recording_live_play)();
  // System model: its state (1 to 3 on the way to live viewing, 4 live viewing) and whether
  // its stop-to-stand-by timer runs. Default: the system model's own answers.
  uint32_t (*system_get_state)(uint8_t* state);
  int (*system_stop_timer_running)();
  // System model: live starts posted to it that it has not taken yet (its state does not
  // show them yet). Default: the system model's own count.
  uint32_t (*system_live_starts_queued)();

  // ---- What the scheduled-recording adaptor asks of the recorder beyond its reservation
  // lists (recScheduler) ----
  // Whether the recorder's reservation scheduler runs (its lists are loaded); the adaptor
  // reads the lists only then, and sends a creation or deletion after it answered. A load
  // that is asked or under way is waited for, up to 30 s. Default 0.
  uint32_t (*recorder_reservations_ready)();
  // The running one-touch recording as a reservation record; 0 when there is one. The
  // release ends the hold the acquire took, whatever it answered. Default: none.
  uint32_t (*recorder_acquire_otr_info)(struct RESERVATION_INFO_T* out);
  void (*recorder_release_otr_info)();
  // Whether the play-out moves a title now. Default 0.
  uint32_t (*recorder_is_moving_playout)();
  // The play setting of a title played out through the transcoder (the URL's overrides merged
  // over the user's setting). Default: taken, 0.
  uint32_t (*playout_set_transcode)(const struct _trascode_setting_t_* setting);

  // ---- What the vendor control adaptor asks ----
  // Bulletin board: the list of entries, held from a successful get to the release. Default:
  // refused.
  uint32_t (*board_get_list)(const struct dms_board_entry_t** entries, uint32_t* count);
  void (*board_release_list)();
  // Recorder: the situation of a recording error code (5: the tuner is needed). Default 0.
  uint32_t (*recorder_err_situation)(uint32_t code);
  // IO model: save the total operating time before a reset. Default: nothing, 0.
  uint32_t (*io_save_total_time)();
  // Tuner manager: the watching unit's frequency, level (0 to 100), C/N, BER, AGC and lock
  // for antenna adjustment; and the low-noise amplifier. Default: refused.
  uint32_t (*tuner_get_info_for_acs)(uint32_t* frequency, uint32_t* level, uint32_t* cn,
                                     uint32_t* ber, uint32_t* agc, uint32_t* sync);
  uint32_t (*tuner_set_lna)(uint32_t on);
  // Recorder: the unique id of the title played last. Default 0.
  uint32_t (*recorder_last_play_title_uid)();

  // ---- What the title list asks of the recorder ----
  // Up to `capacity` title records in the recorder's title order (titles that cannot be read
  // are skipped); `out` holds exactly the records copied. Default: refused.
  uint32_t (*recorder_get_rec_list)(uint32_t capacity, std::vector<struct pd_rec_title_t>* out);
  // A title's whole record; 0 when it was read. Default: refused.
  uint32_t (*recorder_title_record)(uint32_t uid, struct pd_rec_title_t* out);
  // The byte size of a count of timestamped transport packets. Default: refused.
  uint32_t (*recorder_packet_to_byte)(uint32_t packets, uint64_t* bytes);
  // The media server's edits of a title stored over its record; the largest resume point of a
  // title. Default: refused.
  uint32_t (*recorder_update_title_record)(uint32_t uid, const struct pd_rec_title_t* title);
  uint32_t (*recorder_resume_offset_max)(uint32_t uid, uint32_t* out);
  // A programme of the guide: type 0 the present event of the service, 2 the scheduled event
  // at the time (the runtime clock's seconds); 0 when one was found. Default: none.
  uint32_t (*epg_event)(uint8_t source, uint16_t service_id, uint32_t type, uint32_t time,
                        struct dms_epg_event_t* out);
  // Whether the device has a hardware transcoder (DRTPF_PD_Ostra_HasTranscoder): without one
  // the published live URLs ask for none. Default: it has.
  int32_t (*device_has_transcoder)();
};

// A programme as the content directory uses it; texts in 8-unit code.
struct dms_epg_event_t {
  int32_t start = -1;     // runtime-clock seconds; -1 unknown
  int32_t duration = -1;  // seconds; -1 unknown
  uint16_t event_id = 0;
  uint8_t genre[3] = {0xFF, 0xFF, 0xFF};
  uint8_t free_ca = 0;
  uint8_t captions = 0;
  std::vector<uint8_t> video_types;
  std::vector<uint8_t> audio_types;
  std::vector<uint8_t> audio_quality;
  std::string name, description;
};

// A bulletin-board entry: title and text in 8-unit code.
struct dms_board_entry_t {
  const uint8_t* title;
  uint32_t title_length;
  const uint8_t* text;
  uint32_t text_length;
};

// A recorded title as the recorder adaptor reads it.
struct dms_title_info_t {
  uint32_t length_seconds;
  uint8_t input_source;  // as stored: 2 BS, 3 and 4 CS, anything else terrestrial
  uint16_t service_id;
  uint8_t quality;       // 1 to 4, anything else unknown
  uint8_t age_rating;
  uint8_t flag;
};

// Installs the non-null entries of `peers`; null entries keep what is installed.
void DRTPF_Model_Dms_SetPeers(const dms_peers_t& peers);
// Back to the defaults.
void DRTPF_Model_Dms_ResetPeers();
// The entries in force (never null).
const dms_peers_t& dms_peers();

// The scanner lists' entries as the content directory reads them (36 bytes each, after the
// list's u32 count), in the channel scanner's own layout.
#pragma pack(push, 1)
struct dms_service_entry_t {
  uint16_t channel_index;   // index into the channel list of the wave
  uint16_t service_id;
  uint16_t service_number;  // the direct-selection number the list keeps with the service
  uint16_t four_column_number;
  uint8_t service_type;
  uint8_t name_length;      // bytes of name; 0 with a NUL-padded name
  uint8_t broadcaster_id;
  uint8_t reserved;
  char name[20];            // 8-unit code
  uint8_t reserved1[4];
};
struct dms_channel_entry_t {
  uint16_t network_id;
  uint16_t transport_stream_id;
  uint16_t area_code;
  uint8_t channel_info;     // band value: the frequency index (terrestrial) or transponder
  uint8_t channel_number;   // the remote-control key of the transport stream
  uint8_t branch_number;
  uint8_t service_count;
  uint8_t name_length;      // bytes of name; 0 with a NUL-padded name
  uint8_t reserved;
  char name[20];            // 8-unit code
  uint32_t frequency;
};
#pragma pack(pop)
static_assert(sizeof(dms_service_entry_t) == 36 && offsetof(dms_service_entry_t, service_type) == 8 &&
              offsetof(dms_service_entry_t, name) == 12);
static_assert(sizeof(dms_channel_entry_t) == 36 && offsetof(dms_channel_entry_t, name) == 12 &&
              offsetof(dms_channel_entry_t, frequency) == 32);
