#include "tuner-server/models/epg/epg_intake.h"

#include <atomic>
#include <cstring>

#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/epg/epg_data.h"
#include "tuner-server/models/epg/epg_log.h"
#include "tuner-server/models/epg/epg_model.h"
#include "tuner-server/models/live/model/dtv/dateTime/date_time_convert.h"
#include "tuner-server/proxy/eit_record.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace epg {
namespace {

constexpr uint32_t kUndefined = 0xFFFFFFFFu;

// No live player in this build reports the watched service yet.
int32_t no_watched_service() { return -1; }
std::atomic<int32_t (*)()> g_watched{no_watched_service};

// The schedule notification of the last schedule section.
struct SchNotify {
    uint64_t service_id, start, end;
    bool pending;
};
SchNotify g_sch_notify{};

int bcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

void notify(uint32_t type, uint64_t p0, uint64_t p1, uint64_t p2, uint64_t p3) {
    if (gDtvQueue < 1) return;
    _event_t e{};
    drtpfevent_initialize(&e, type, 0, 0, p0, p1, p2, p3, 0);
    drtpfevent_post(gDtvQueue, e);
}

void set_common(epgEventList_t* e, const _eit_event_t& ev) {
    e->event_id = ev.event_id;
    e->start = static_cast<int32_t>(get_epg_noptime(ev.start_time));
    e->duration = static_cast<int32_t>(get_epg_sec(ev.duration));
    e->state = kStateFilled;
    e->free_CA_mode = ev.free_CA_mode;
}

// The list block b of an event: its entry references and their number.
template <typename T>
const T* entry(const _eit_event_t& ev, int b, uint32_t i) {
    auto* const* list = static_cast<void* const*>(ev.blocks[b]);
    return list ? static_cast<const T*>(list[i]) : nullptr;
}

// Gives an event array n zeroed records, reallocating only when the count changes. False
// (with the array gone and the count 0) when the zone is exhausted.
template <typename T, typename N>
bool resize_array(epgSubData_t* store, T*& array, N& nums, uint32_t n) {
    if (n != nums || (n && !array)) {
        epg_free(store, array);
        array = nullptr;
        nums = 0;
        if (n == 0) return true;
        array = static_cast<T*>(epg_alloc(store, static_cast<uint32_t>(sizeof(T) * n)));
        if (!array) return false;
        nums = static_cast<N>(n);
    }
    if (array) std::memset(static_cast<void*>(array), 0, sizeof(T) * n);
    return true;
}

uint32_t lang_code(const uint8_t* p) {
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

}  // namespace

void set_eit_basic_to_epg(epgSubData_t* store, const _eit_event_t* ev, epgEventList_t* e) {
    // Shared events: the first group of type 1 that lists events.
    if (ev->count_c5 == 0) {
        resize_array(store, e->shared, e->shared_nums, 0);
    } else {
        for (uint32_t i = 0; i < ev->count_c5; ++i) {
            const auto* g = entry<eit_event_group_t>(*ev, EIT_BLOCK_EVENT_GROUP, i);
            if (!g || g->group_type != 1 || g->event_count == 0) continue;
            const uint32_t n = g->event_count < kMaxShared ? g->event_count : kMaxShared;
            if (!resize_array(store, e->shared, e->shared_nums, n)) {
                EPG_LOG("[ERR] memory is not enough for event_share of event\n");
                break;
            }
            for (uint32_t k = 0; k < n; ++k)
                e->shared[k] = EpgSharedEvent{g->events[k].service_id, g->events[k].event_id};
            break;
        }
    }

    if (!resize_array(store, e->video, e->video_nums, ev->count_c2)) {
        EPG_LOG("[ERR] memory is not enough for video info of event\n");
    } else {
        for (uint32_t i = 0; i < e->video_nums; ++i)
            if (const auto* c = entry<eit_component_t>(*ev, EIT_BLOCK_COMPONENT, i))
                e->video[i] = EpgVideo{c->component_type, c->component_tag};
    }
    if (!resize_array(store, e->audio, e->audio_nums, ev->count_c3)) {
        EPG_LOG("[ERR] memory is no enough for audio info of event\n");
    } else {
        for (uint32_t i = 0; i < e->audio_nums; ++i) {
            const auto* a = entry<eit_audio_component_t>(*ev, EIT_BLOCK_AUDIO_COMPONENT, i);
            if (!a) continue;
            EpgAudio& o = e->audio[i];
            o.component_type = a->component_type;
            o.component_tag = a->component_tag;
            o.ES_multi_lingual_flag = static_cast<uint8_t>(a->ES_multi_lingual_flag);
            o.main_component_flag = static_cast<uint8_t>(a->main_component_flag);
            o.quality_indicator = a->quality_indicator;
            o.sampling_rate = a->sampling_rate;
            o.ISO_639_language_code = a->ISO_639_language_code;
            o.ISO_639_language_code_2 = a->ISO_639_language_code_2;
        }
    }

    // Data content: captions (0x0008) and data broadcasts (0x000C); others are passed over.
    uint32_t captions = 0, data = 0;
    for (uint32_t i = 0; i < ev->count_c4; ++i) {
        const auto* d = entry<eit_data_content_t>(*ev, EIT_BLOCK_DATA_CONTENT, i);
        if (d && d->data_component_id == 0x0008) ++captions;
        if (d && d->data_component_id == 0x000C) ++data;
    }
    const bool caption_ok = resize_array(store, e->caption, e->caption_nums, captions);
    if (!caption_ok) EPG_LOG("[ERR] memory is not enough for subtitle info of event\n");
    const bool data_ok = resize_array(store, e->data, e->data_nums, data);
    if (!data_ok) EPG_LOG("[ERR] memory is not enough for data info of event\n");
    for (uint32_t i = 0, ci = 0, di = 0; i < ev->count_c4; ++i) {
        const auto* d = entry<eit_data_content_t>(*ev, EIT_BLOCK_DATA_CONTENT, i);
        if (!d) continue;
        const uint8_t* sel = d->selector;
        if (d->data_component_id == 0x0008 && caption_ok) {
            EpgCaption& c = e->caption[ci++];
            if (d->selector_length > 4) {
                c.num_languages = sel[0];
                if (c.num_languages != 0) {
                    c.language_tag = sel[1] >> 5;
                    c.ISO_639_language_code = lang_code(sel + 2);
                }
                // The second language needs its four bytes in the selector.
                if (c.num_languages > 1 && d->selector_length >= 9) {
                    c.language_tag_2 = sel[5] >> 5;
                    c.ISO_639_language_code_2 = lang_code(sel + 6);
                }
            }
        } else if (d->data_component_id == 0x000C && data_ok) {
            EpgDataBroadcast& b = e->data[di++];
            b.entry_component = d->entry_component;
            if (d->selector_length > 1) {
                b.selector_value = sel[0] & 0x0F;
                b.selector_flag_3 = (sel[1] >> 3) & 1;
                b.selector_flag_4 = (sel[1] >> 4) & 1;
                if (b.selector_flag_4 == 1 && d->selector_length >= 11) {
                    b.selector_value32 = (uint32_t{sel[5]} << 24) | (uint32_t{sel[6]} << 16) |
                                         (uint32_t{sel[7]} << 8) | sel[8];
                    b.selector_value16 = static_cast<uint16_t>((sel[9] << 8) | sel[10]);
                }
            }
        }
    }

    if (const auto* se = static_cast<const eit_short_event_t*>(ev->blocks[EIT_BLOCK_SHORT_EVENT])) {
        e->basic_present = 1;
        uint32_t n = se->event_name_length, t = se->text_length;
        if (n > kMaxName) {
            EPG_LOG("[WARN] invalid sedesc->event_name_length = %d\n", static_cast<int>(n));
            n = kMaxName;
        }
        if (t > kMaxDescription) {
            EPG_LOG("[WARN] invalid sedesc->text_length = %d\n", static_cast<int>(t));
            t = kMaxDescription;
        }
        if (n) {
            std::memset(e->event_name, 0, sizeof e->event_name);
            std::memcpy(e->event_name, se->event_name, n);
            e->event_name_length = static_cast<uint8_t>(n);
        }
        if (t) {
            std::memset(e->event_description, 0, sizeof e->event_description);
            std::memcpy(e->event_description, se->text, t);
            e->event_description_length = static_cast<uint8_t>(t);
        }
    }

    if (const auto* ct = static_cast<const eit_content_t*>(ev->blocks[EIT_BLOCK_CONTENT])) {
        std::memset(e->genre, 0xFF, sizeof e->genre);
        std::memset(e->extension, 0xFF, sizeof e->extension);
        uint32_t g = 0, x = 0;
        const uint32_t n = ct->numberOfContent < SECTION_EIT_CONTENTS_MAX ? ct->numberOfContent
                                                                          : SECTION_EIT_CONTENTS_MAX;
        for (uint32_t i = 0; i < n; ++i) {
            if (ct->content[i][0] != 0xE0) {
                if (g < sizeof e->genre) e->genre[g++] = ct->content[i][0];
            } else if (x < sizeof e->extension) {
                e->extension[x++] = ct->content[i][1];
            }
        }
    }

    if (const auto* cc = static_cast<const eit_digital_copy_control_t*>(
            ev->blocks[EIT_BLOCK_DIGITAL_COPY_CONTROL])) {
        e->copy_control_present = 1;
        e->digital_recording_control_data = cc->digital_recording_control_data;
        e->copy_control_type = cc->copy_control_type;
        e->APS_control_data = cc->APS_control_data;
    } else {
        e->copy_control_present = 0;
        e->digital_recording_control_data = 0;
        e->copy_control_type = 1;
        e->APS_control_data = 0;
    }
}

void set_eit_extended_to_epg(epgSubData_t* store, const _eit_event_t* ev, epgEventList_t* e) {
    uint32_t named = 0;
    for (uint32_t i = 0; i < ev->count_c1; ++i) {
        const auto* x = entry<eit_extended_event_t>(*ev, EIT_BLOCK_EXTENDED_EVENT, i);
        for (uint32_t k = 0; x && k < x->numberOfItem && k < SECTION_EIT_ITEMS_MAX; ++k)
            if (x->items[k] && x->items[k]->item_description_length) ++named;
    }
    if (!resize_array(store, e->items, e->item_nums, named)) {
        EPG_LOG("[ERR] memory is not enough for item info of event\n");
        return;
    }
    EpgExtendedItem* cur = nullptr;
    uint32_t next = 0, index = 0;
    for (uint32_t i = 0; i < ev->count_c1; ++i) {
        const auto* x = entry<eit_extended_event_t>(*ev, EIT_BLOCK_EXTENDED_EVENT, i);
        for (uint32_t k = 0; x && k < x->numberOfItem && k < SECTION_EIT_ITEMS_MAX; ++k, ++index) {
            const itemInformation_t* it = x->items[k];
            if (!it) continue;
            if (it->item_description_length) {
                cur = &e->items[next++];
                uint32_t n = it->item_description_length;
                if (n > sizeof cur->name) {
                    EPG_LOG("[WARN] invalid extended_info.item_info[%d].item_name_length = %d\n",
                            static_cast<int>(index), static_cast<int>(n));
                    n = sizeof cur->name;
                }
                std::memcpy(cur->name, it->item_description, n);
                cur->item_name_length = static_cast<uint8_t>(n);
            }
            // Text before the first named item has no record to go to.
            if (!cur) continue;
            uint32_t t = it->item_length;
            const uint32_t room = sizeof cur->text - cur->item_length;
            if (t > room) {
                EPG_LOG("[ERR] invalid item_info[%d].item_length = %d\n", static_cast<int>(index),
                        static_cast<int>(t));
                t = room;
            }
            std::memcpy(cur->text + cur->item_length, it->item, t);
            cur->item_length = static_cast<uint16_t>(cur->item_length + t);
        }
    }
}

void set_eit_parental_rating_to_epg(epgSubData_t* store, const _eit_event_t* ev,
                                    epgEventList_t* e) {
    const auto* r = static_cast<const eit_parental_rating_t*>(ev->blocks[EIT_BLOCK_PARENTAL_RATING]);
    if (!r) {
        epg_free(store, e->rating);
        e->rating = nullptr;
        return;
    }
    if (!e->rating) {
        e->rating = static_cast<EpgRating*>(epg_alloc(store, sizeof(EpgRating)));
        if (!e->rating) {
            EPG_LOG("[ERR] memory is not enough\n");
            return;
        }
    }
    e->rating->loop_count = r->numberOfLoop;
    e->rating->country_code = r->country_code;
    e->rating->rating = r->rating;
}

void set_eit_ca_contractinfo_to_epg(epgSubData_t* store, const _eit_event_t* ev,
                                    epgEventList_t* e) {
    if (!resize_array(store, e->ca, e->ca_nums, ev->count_c6)) {
        EPG_LOG("[ERR] memory is not enough\n");
        return;
    }
    for (uint32_t i = 0; i < e->ca_nums; ++i) {
        const auto* c = entry<eit_ca_contract_info_t>(*ev, EIT_BLOCK_CA_CONTRACT_INFO, i);
        if (!c) continue;
        EpgCaContract& o = e->ca[i];
        o.CA_system_id = c->CA_system_id;
        o.CA_unit_id = c->CA_unit_id;
        o.length = c->contract_verification_info_length;
        std::memcpy(o.info, c->contract_verification_info,
                    o.length < kMaxCaInfo ? o.length : kMaxCaInfo);
    }
}

void set_eit_common_to_epg(const _eit_event_t* ev, epgEventList_t* e) { set_common(e, *ev); }

namespace {

// Basic descriptors, and on BS and CS the rating and the contract information.
void set_descriptors(epgSubData_t* store, const _eit_event_t* ev, epgEventList_t* e) {
    set_eit_basic_to_epg(store, ev, e);
    if (store->wave == 2 || store->wave == 3) {
        set_eit_parental_rating_to_epg(store, ev, e);
        set_eit_ca_contractinfo_to_epg(store, ev, e);
    }
}

}  // namespace

uint32_t get_epg_noptime(const uint8_t t[5]) {
    if (t[2] == 0xFF || t[3] == 0xFF || t[4] == 0xFF) {
        EPG_LOG("[ERR] mjd_bcd = 0x%02X%02X%02X%02X%02X\n", t[0], t[1], t[2], t[3], t[4]);
        return kUndefined;
    }
    pmo_time_t out = 0;
    DateTime_MJDBCDtoTime(t, &out);
    return static_cast<uint32_t>(out);
}

uint32_t get_epg_sec(const uint8_t b[3]) {
    if (b[0] == 0xFF || b[1] == 0xFF || b[2] == 0xFF) return kUndefined;
    return static_cast<uint32_t>(bcd(b[0]) * 3600 + bcd(b[1]) * 60 + bcd(b[2]));
}

void epg_set_watched_service(int32_t (*watched)()) {
    g_watched = watched ? watched : no_watched_service;
}

void epg_intake_reset() {
    g_sch_notify = SchNotify{};
    g_watched = no_watched_service;
}

uint32_t update_pf(epgSubData_t* store, epgServiceList_t* s, const _eit_t* eit) {
    if (eit->section_number > 1) return kEpgNotFound;
    const char which = eit->section_number == 0 ? 'p' : 'f';
    if (eit->event_count != 1 || !eit->events[0]) {
        EPG_LOG("[WARN] EIT[p/f] must has only one event. eit->numberOfEventData = %d [%c]\n",
                eit->event_count, which);
        return kEpgOk;
    }
    epgEventList_t* target = eit->section_number == 0 ? s->pf : s->pf->next;
    const _eit_event_t* ev = eit->events[0];
    set_common(target, *ev);
    if (target->start == -1 || target->duration == -1)
        EPG_LOG("[WARN] [%c]time info can not be confirmed\n", which);
    set_descriptors(store, ev, target);
    set_eit_extended_to_epg(store, ev, target);
    notify(M_NOTIFY_EPG_UPDATE_PF, s->service_id, static_cast<uint32_t>(target->start),
           eit->section_number, target->event_id);

    // A copy in the schedule when the schedule has nothing for that time yet.
    if (target->start == -1 || target->duration == -1 || store->data_day == 0 ||
        event_end(target) <= static_cast<int64_t>(store->data_day))
        return kEpgOk;
    epgEventList_t* w = s->sch_event_top;
    if (w) {
        do {
            if (w->state != kStatePlaceholder) {
                if (w->start < event_end(target)) return kEpgOk;
                if (w->event_id == target->event_id) {
                    EPG_LOG("[ERR] time info of pf event is not same with sch event\n");
                    return kEpgOk;
                }
                break;
            }
            w = w->next;
        } while (w && w != s->sch_event_top);
    }
    epgEventList_t* found = nullptr;
    if (get_event(s, target->event_id, &found) == kEpgOk) {
        EPG_LOG("[ERR] the event has existd in the sch list who has the same id with pf event\n");
        return kEpgOk;
    }
    epgEventList_t* copy = new_event(store, s->service_id);
    if (!copy) return kEpgNoMemory;
    copy->kind = kKindSchedule;
    copy->state = kStateFilled;
    copy->event_id = target->event_id;
    copy->start = target->start;
    copy->duration = target->duration;
    copy->free_CA_mode = target->free_CA_mode;
    set_descriptors(store, ev, copy);
    set_eit_extended_to_epg(store, ev, copy);
    if (insert_event_in_service(store, s, &copy, false) != kEpgOk) return kEpgNoMemory;
    if (insert_eventhash(store, s->hash, copy) != kEpgOk) {
        remove_event_from_service(store, s, copy);
        remove_event(store, copy);
        return kEpgNoMemory;
    }
    return kEpgOk;
}

uint32_t update_sch(epgSubData_t* store, epgServiceList_t* s, const _eit_t* eit) {
    if ((eit->table_id & 7) > 1) {
        EPG_LOG("[WARN] tid = [%02X]\n", eit->table_id);
        return kEpgNotFound;
    }
    const uint32_t segment = (eit->table_id & 1) * 32 + eit->section_number / 8;
    if (!s->sch_event_top || segment >= kScheduleDays * kSegmentsPerDay) {
        EPG_LOG("[ERR] service is not correct in_days=%d\n", static_cast<int>(segment / 8));
        return kEpgNoMemory;
    }
    epgEventList_t* head = s->sch_event_top;
    const int64_t day0 = store->data_day;
    if (head->state == kStatePlaceholder && head->start < day0) {
        if (head->duration != static_cast<int32_t>(kScheduleSeconds))
            head->duration = static_cast<int32_t>(event_end(head) - day0);
        head->start = static_cast<int32_t>(day0);
    }
    epgSegment_t& seg = s->segment_list[segment / 8][segment % 8];
    const int32_t old_version = seg.version;
    const bool basic = (eit->table_id & 0x08) == 0;
    if (basic) seg.version = eit->version_number;
    seg.receive_time = epg_now();
    if (eit->event_count == 0) return kEpgOk;

    int64_t first_start = -1, last_end = -1;
    bool last_inserted = false;
    for (uint32_t i = 0; i < eit->event_count && i < kEitMaxEvents; ++i) {
        const _eit_event_t* ev = eit->events[i];
        if (!ev) continue;
        const int32_t start = static_cast<int32_t>(get_epg_noptime(ev->start_time));
        const int32_t duration = static_cast<int32_t>(get_epg_sec(ev->duration));
        epgEventList_t* e = nullptr;
        bool insert = false;
        if (get_event(s, ev->event_id, &e) == kEpgOk && e) {
            if (e->start != start || e->duration != duration) {
                remove_event_from_service(store, s, e);
                insert = true;
            }
        } else {
            e = new_event(store, s->service_id);
            if (!e) return kEpgNoMemory;
            e->kind = kKindSchedule;
            insert = true;
        }
        set_common(e, *ev);
        if (basic && !ev->blocks[0] && ev->count_c5 == 0)
            EPG_LOG("[WARN] event 0x%04x no BaseInfo [table_id=0x%02x]\n", ev->event_id,
                    eit->table_id);
        if (basic) set_descriptors(store, ev, e);
        if (first_start < 0) first_start = e->start;
        last_end = event_end(e);
        last_inserted = insert;
        if (!insert) continue;
        if (insert_event_in_service(store, s, &e, false) != kEpgOk) return kEpgNoMemory;
        if (insert_eventhash(store, s->hash, e) != kEpgOk) {
            remove_event_from_service(store, s, e);
            remove_event(store, e);
            return kEpgNoMemory;
        }
    }
    if (first_start >= 0) {
        g_sch_notify.service_id = s->service_id;
        g_sch_notify.start = static_cast<uint64_t>(first_start);
        g_sch_notify.end = static_cast<uint64_t>(last_end);
        if (last_inserted && seg.version != old_version) g_sch_notify.pending = true;
    }
    return kEpgOk;
}

uint32_t update_epg(epgSubData_t* store, const _eit_t* eit) {
    const bool schedule = eit->table_id >= 0x50 && eit->table_id <= 0x5F;
    if (eit->event_count == 0 || !eit->events[0]) {
        EPG_LOG("There is no event data. \n");
    } else if (store->data_day == 0 || schedule) {
        const uint32_t now = epg_now();
        const uint32_t today = now - now % kDaySeconds;
        const uint32_t first = get_epg_noptime(eit->events[0]->start_time);
        uint32_t day;
        if (!schedule) {
            day = first == kUndefined ? 0 : first - first % kDaySeconds;
            if (day != today) EPG_LOG("[WARN] time is different !!! system:[%u], eit:[%u]\n", today, day);
        } else {
            const uint32_t index = (eit->table_id & 7) * 4 + eit->section_number / 64;
            const int64_t own =
                first == kUndefined
                    ? -1
                    : ((static_cast<int64_t>(first) - index * int64_t{kDaySeconds}) / kDaySeconds) *
                          kDaySeconds;
            if (own != today) {
                EPG_LOG("[ERR] time is different !!! sytem:[%u], eit:[%u]\n", today,
                        static_cast<uint32_t>(own));
                return kEpgNotFound;
            }
            day = today;
        }
        if (day == 0) {
            EPG_LOG("[ERR] eit_now is 0!!!\n");
            return kEpgOk;
        }
        if (day != store->data_day) {
            // Just after midnight a section of the day before may still arrive: it must not
            // move the store back.
            if (now % kDaySeconds <= 179 &&
                static_cast<int64_t>(day) <= static_cast<int64_t>(store->data_day) - kDaySeconds) {
                EPG_LOG("[WARN]  old data can not be processed diff_day=%d\n",
                        static_cast<int>((static_cast<int64_t>(store->data_day) - day) / kDaySeconds));
                return kEpgNotFound;
            }
            EPG_LOG("Date change ! [%u]->[%u]\n", store->data_day, day);
            const int64_t old_day = store->data_day;
            store->data_day = day;
            change_data_day(store, static_cast<int32_t>((static_cast<int64_t>(day) - old_day) /
                                                        static_cast<int64_t>(kDaySeconds)));
            // Emptying the store clears its data day too; the section's day stays the anchor.
            store->data_day = day;
        }
    }
    // Terrestrial service ids with both 0x0100 and 0x0080 set carry no guide.
    if (store->wave == 1 && (eit->service_id & 0x0180) == 0x0180) return kEpgOk;
    epgTsList_t* ts = get_ts(store, eit->transport_stream_id);
    if (!ts) {
        ts = new_ts(store, eit->transport_stream_id);
        if (!ts) {
            EPG_LOG("[ERR] memory is not enough for new TS\n");
            return kEpgNoMemory;
        }
        insert_ts(store, ts);
    }
    epgServiceList_t* s = get_service_in_ts(ts, eit->service_id);
    if (!s) {
        s = new_service(store, eit->service_id);
        if (!s || new_sch_event(store, &s) != kEpgOk) {
            EPG_LOG("[ERR] memory is not enough for new Service\n");
            return kEpgNoMemory;
        }
        insert_service_in_ts(ts, s);
    }
    uint32_t r;
    if (eit->table_id == 0x4E) {
        r = update_pf(store, s, eit);
    } else if (schedule) {
        r = update_sch(store, s, eit);
    } else {
        EPG_LOG("[WARN] invalid EIT:table_id = 0x%04X\n", eit->table_id);
        return kEpgNotFound;
    }
    if (r == kEpgOk) epg_model_section_stored();
    return r;
}

uint32_t update_sdt(epgSubData_t* store, const sdt_t* sdt) {
    epgTsList_t* ts = get_ts(store, sdt->transport_stream_id);
    if (!ts) {
        ts = new_ts(store, sdt->transport_stream_id);
        if (!ts) {
            EPG_LOG("[ERR] memory is not enough for a new TS\n");
            return kEpgNoMemory;
        }
        insert_ts(store, ts);
    }
    const uint32_t n = sdt->numberOfServiceData < SECTION_SERVICES_MAX ? sdt->numberOfServiceData
                                                                        : SECTION_SERVICES_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        const sdtServiceData_t& sv = sdt->serviceData[i];
        if (!sv.EIT_schedule_flag && !sv.EIT_present_following_flag) continue;
        if (store->wave == 1 && (sv.service_id & 0x0180) == 0x0180) continue;
        epgServiceList_t* s = get_service_in_ts(ts, sv.service_id);
        if (!s) {
            s = new_service(store, sv.service_id);
            if (!s || new_sch_event(store, &s) != kEpgOk) {
                EPG_LOG("[ERR] memory is not enough for new CA of servce\n");
                return kEpgNoMemory;
            }
            insert_service_in_ts(ts, s);
        }
        const ca_contract_info_list_t* list = sv.caContractInfo;
        const uint8_t count = list ? (list->count < SECTION_CA_CONTRACTS_MAX ? list->count
                                                                              : SECTION_CA_CONTRACTS_MAX)
                                   : 0;
        if (count != s->ca_nums) {
            epg_free(store, s->ca);
            s->ca = nullptr;
            s->ca_nums = 0;
            if (count) {
                s->ca = static_cast<EpgCaContract*>(epg_alloc(store, sizeof(EpgCaContract) * count));
                if (!s->ca) {
                    EPG_LOG("[ERR] memory is not enough for new CA of servce\n");
                    return kEpgNoMemory;
                }
                s->ca_nums = count;
            }
        }
        for (uint8_t c = 0; c < count; ++c) {
            const ca_contract_info_t& in = list->entry[c];
            EpgCaContract& out = s->ca[c];
            out = EpgCaContract{};
            out.CA_system_id = in.CA_system_id;
            out.CA_unit_id = in.CA_unit_id;
            // A length beyond what the record holds is stored as 0.
            out.length = in.contract_verification_info_length <= kMaxCaInfo
                             ? in.contract_verification_info_length
                             : 0;
            std::memcpy(out.info, in.contract_verification_info, out.length);
        }
    }
    return kEpgOk;
}

int eit_update(const _event_t& event) {
    if (event.params[0] != 0) {
        EPG_LOG("[WARN] invalid params[0] = 0x%08X\n", static_cast<uint32_t>(event.params[0]));
        return -1;
    }
    int table_id = -1;
    const uint8_t filter = static_cast<uint8_t>(event.params[1]);
    epgSubData_t* store = epg_store_of(epg_current_wave());
    if (filter >= 28 && filter <= 32) {
        pmo_rwl_write_lock(epg_data_lock());
        void* record = nullptr;
        const uint8_t section_number = static_cast<uint8_t>(event.params[4]);
        uint32_t r = Section_GetEventInformation(static_cast<uint16_t>(event.params[2]),
                                                 section_number, filter, &record);
        if (r != 0) {
            EPG_LOG("[WARN] Section_GetEventInformation() --> 0x%08X", r);
        } else {
            if (record) {
                table_id = static_cast<const _eit_t*>(record)->table_id;
                update_epg(store, static_cast<const _eit_t*>(record));
            }
            Section_ReleaseEventInformation(record, section_number, filter);
            if (g_sch_notify.pending) {
                notify(M_NOTIFY_EPG_UPDATE_SCHEDULE, g_sch_notify.service_id, g_sch_notify.start,
                       g_sch_notify.end, 0);
                g_sch_notify.pending = false;
            }
        }
        pmo_rwl_write_unlock(epg_data_lock());
    } else if (filter == 7) {
        void* record = nullptr;
        const uint16_t pid = static_cast<uint16_t>(event.params[2]);
        uint32_t r = Section_GetSection(pid, filter, &record);
        if (r != 0) {
            EPG_LOG("[WARN] error:Section_GetSection() --> 0x%08X", r);
            return -1;
        }
        const sdt_t* sdt = static_cast<const sdt_t*>(record);
        pmo_rwl_write_lock(epg_data_lock());
        if (sdt && sdt->numberOfServiceData > 0) update_sdt(store, sdt);
        pmo_rwl_write_unlock(epg_data_lock());
        Section_ReleaseSection(pid, filter);
    } else {
        EPG_LOG("[WARN] invalid params[1] = 0x%08X\n", static_cast<uint32_t>(event.params[1]));
    }
    return table_id;
}

void epg_store_forwarded(uint8_t wave, _eit_t* eit, int32_t epg_state) {
    if (eit) {
        const int32_t watched = g_watched.load()();
        if (eit->service_id != watched && (epg_state == 0 || epg_state == 1) && wave >= 1 &&
            wave <= 3) {
            pmo_rwl_write_lock(epg_data_lock());
            update_epg(epg_store_of(wave), eit);
            if (g_sch_notify.pending) {
                notify(M_NOTIFY_EPG_UPDATE_SCHEDULE, g_sch_notify.service_id, g_sch_notify.start,
                       g_sch_notify.end, 0);
                g_sch_notify.pending = false;
            }
            pmo_rwl_write_unlock(epg_data_lock());
        }
    }
    TunerIFProxy_FreeEitRecord(eit);
}

}  // namespace epg
