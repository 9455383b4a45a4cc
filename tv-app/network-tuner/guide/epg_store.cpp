// The programme-guide store. The guide-model names below become NtEpg_ names at link level.
#include "tv-app/network-tuner/guide/epg_store_names.h"
#include "tv-app/network-tuner/guide/epg_store.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <new>

#include "tv-app/receiver/runtime/cmc.h"

// The receiver engine's conversion of ARIB 8-unit text to UTF-16LE: 0 when converted, the
// output length then the bytes written.
int convertToUtf16LE(const uint8_t* bytes, uint32_t length, uint8_t* output, uint32_t* outputLength);

namespace {

// Event times are filed by offset from base_day: a day is cut into eight blocks of three hours
// (10800 s), and the window is NtEpg_kSpan seconds, eight days. Offset 100000 gives day 1, and the
// remaining 13600 s give block 1.
constexpr int64_t kDay = 86400;
constexpr int64_t kBlock = 10800;
constexpr int64_t kLastOffset = NtEpg_kSpan - 1;  // 691,199 s
// The caps count source bytes before conversion, while kConvertedCap counts the UTF-16LE bytes
// after it. read_text sizes its source buffer by kDescriptionCap, so that must stay the larger of
// the two source caps.
constexpr uint32_t kNameCap = 96;
constexpr uint32_t kDescriptionCap = 192;
constexpr uint32_t kConvertedCap = 322;

// One broadcast source and what it owns: a ring of transport streams, each with a ring of
// services, each with a ring of events in start order. The lists are circular, so walks over
// streams and services are bounded by their counts and not by a null link. The lock guards all of
// it, including the events handed out to callers.
struct Wave {
  uint32_t source = 0;
  NtEpgTransportStream* streams = nullptr;
  int32_t stream_count = 0;
  // Midnight UTC of the latest load, in seconds since the epoch; zero until a load has run.
  int64_t base_day = 0;
  cmc_mutex_t lock;
  bool ready = false;
};

Wave g_waves[3];
// Counts the initialisations; the last finalise frees the store.
pthread_mutex_t g_init_lock = PTHREAD_MUTEX_INITIALIZER;
int g_init_count = 0;
// Null means the system time. load_epg_data takes the base day from this clock, and a query of
// kind 0 compares the event's end with it.
int64_t (*g_clock)(void) = nullptr;

int64_t now() { return g_clock ? g_clock() : int64_t(time(nullptr)); }

// Sources are numbered from 1, so 0 and anything above 3 yield null. So does a valid source before
// Epg_Initialize or after the last Epg_Finalize, which turns the public calls into a refusal or a
// no-op.
Wave* wave_of(uint8_t source) {
  if (source < 1 || source > 3) return nullptr;
  Wave* w = &g_waves[source - 1];
  return w->ready ? w : nullptr;
}

// Big-endian reads that never pass the end: a read past it yields 0 and leaves the position
// at the end.
struct Reader {
  const uint8_t* p;
  uint32_t length;
  uint32_t pos = 0;
  uint32_t remain() const { return length - pos; }
  // Only checks the room; the caller moves pos itself. Comparing n with remain() instead of adding
  // it to pos keeps a large n from wrapping. After a failure remain() is 0, so the loops that test
  // it end.
  bool take(uint32_t n) {
    if (remain() < n) {
      pos = length;
      return false;
    }
    return true;
  }
  uint8_t u8() {
    if (!take(1)) return 0;
    return p[pos++];
  }
  uint16_t u16() {
    if (!take(2)) return 0;
    const uint16_t v = uint16_t(p[pos] << 8 | p[pos + 1]);
    pos += 2;
    return v;
  }
  uint32_t u32() {
    if (!take(4)) return 0;
    const uint32_t v = uint32_t(p[pos]) << 24 | uint32_t(p[pos + 1]) << 16 |
                       uint32_t(p[pos + 2]) << 8 | p[pos + 3];
    pos += 4;
    return v;
  }
  // Copies up to n bytes, zero-filling what the stream lacks.
  void bytes(uint8_t* out, uint32_t n) {
    const uint32_t have = remain() < n ? remain() : n;
    if (have) memcpy(out, p + pos, have);
    if (have < n) memset(out + have, 0, n - have);
    pos += have;
  }
  void skip(uint32_t n) { pos += remain() < n ? remain() : n; }
};

// Looks at the next four bytes without consuming them. With fewer than four left it yields 0,
// which equals none of the section markers.
uint32_t show4byte(const Reader& r) {
  if (r.remain() < 4) return 0;
  const uint8_t* q = r.p + r.pos;
  return uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8 | q[3];
}

// Frees the event and the arrays it owns. Unless it was never linked, it must have been through
// unlink_event first, since the ring, the day index and the hash all hold its address.
void remove_event(NtEpgEvent* e) {
  if (!e) return;
  free(e->groups);
  free(e->video);
  free(e->audio);
  free(e->subtitle);
  free(e->data);
  free(e->name);
  free(e->description);
  free(e->rating);
  free(e);
}

// Frees only what the event owns: the two pf entries share one allocation, which remove_service
// frees as a whole.
void free_pf_event(NtEpgEvent* e) {
  if (!e) return;
  free(e->groups);
  free(e->video);
  free(e->audio);
  free(e->subtitle);
  free(e->data);
  free(e->name);
  free(e->description);
  free(e->rating);
}

// Frees the service with its events. It also accepts a half-built service from new_service, where
// pf or first may still be null. The caller takes the service out of its stream's ring beforehand
// or drops the whole ring.
void remove_service(NtEpgService* s) {
  if (!s) return;
  if (s->pf) {
    free_pf_event(&s->pf[0]);
    free_pf_event(&s->pf[1]);
    free(s->pf);
  }
  if (NtEpgEvent* first = s->first) {
    NtEpgEvent* e = first;
    do {
      NtEpgEvent* next = e->next;
      remove_event(e);
      e = next;
    } while (e && e != first);
  }
  // The nodes do not own their events, which are already freed here, so only the nodes are
  // released and n->event is not touched.
  for (NtEpgHashNode*& bucket : s->hash) {
    for (NtEpgHashNode* n = bucket; n;) {
      NtEpgHashNode* next = n->next;
      free(n);
      n = next;
    }
    bucket = nullptr;
  }
  free(s);
}

// Empties one source and ends its lock. Clearing ready makes wave_of return null for this source
// until the next initialisation.
void Sub_Epg_Finalize(Wave* w) {
  cmc_mutex_lock(&w->lock);
  NtEpgTransportStream* t = w->streams;
  for (int32_t i = 0; t && i < w->stream_count; ++i) {
    NtEpgTransportStream* next = t->next;
    NtEpgService* s = t->services;
    for (uint16_t j = 0; s && j < t->service_count; ++j) {
      NtEpgService* sn = s->next;
      remove_service(s);
      s = sn;
    }
    free(t);
    t = next;
  }
  w->streams = nullptr;
  w->stream_count = 0;
  w->base_day = 0;
  w->ready = false;
  cmc_mutex_unlock(&w->lock);
  cmc_mutex_term(&w->lock);
}

NtEpgTransportStream* find_stream(Wave* w, uint16_t id) {
  NtEpgTransportStream* t = w->streams;
  for (int32_t i = 0; t && i < w->stream_count; ++i, t = t->next)
    if (t->transport_stream_id == id) return t;
  return nullptr;
}

NtEpgService* find_in_stream(NtEpgTransportStream* t, uint16_t id) {
  NtEpgService* s = t->services;
  for (uint16_t j = 0; s && j < t->service_count; ++j, s = s->next)
    if (s->service_id == id) return s;
  return nullptr;
}

// Searches the streams in ring order and returns the first match, so a service id present in two
// streams resolves to the earlier one. owner is written only when a service is found.
NtEpgService* find_service(Wave* w, uint16_t id, NtEpgTransportStream** owner = nullptr) {
  NtEpgTransportStream* t = w->streams;
  for (int32_t i = 0; t && i < w->stream_count; ++i, t = t->next)
    if (NtEpgService* s = find_in_stream(t, id)) {
      if (owner) *owner = t;
      return s;
    }
  return nullptr;
}

// Builds a service whose ring is a single filler covering the whole eight-day window, with all
// index blocks pointing at it. Later insertions cut real events out of that filler. Returns null,
// with nothing left allocated, when memory runs out.
NtEpgService* new_service(Wave* w, uint16_t id, int64_t stamp) {
  auto* s = static_cast<NtEpgService*>(calloc(1, sizeof(NtEpgService)));
  if (!s) return nullptr;
  s->service_id = id;
  s->time_stamp = now();
  s->time_stamp = stamp;
  s->pf = static_cast<NtEpgEvent*>(calloc(2, sizeof(NtEpgEvent)));
  auto* filler = static_cast<NtEpgEvent*>(calloc(1, sizeof(NtEpgEvent)));
  if (!s->pf || !filler) {
    free(filler);
    remove_service(s);
    return nullptr;
  }
  for (int k = 0; k < 2; ++k) {
    s->pf[k].service_id = id;
    s->pf[k].kind = uint8_t(k);
  }
  s->pf[0].next = s->pf[0].prev = &s->pf[1];
  s->pf[1].next = s->pf[1].prev = &s->pf[0];
  // A filler has kind 2 and event_id_state 0 from calloc. State 0 is what tells other code that it
  // is not in the hash and may be replaced in an index block.
  filler->start = w->base_day;
  filler->duration = NtEpg_kSpan;
  filler->service_id = id;
  filler->kind = 2;
  filler->next = filler->prev = filler;
  s->first = filler;
  s->event_count = 1;
  for (auto& day : s->index)
    for (NtEpgEvent*& block : day) block = filler;
  return s;
}

// Walks the links rather than the nodes, so removing the bucket's head needs no special case. The
// match is by address, because different event ids share a bucket.
void hash_remove(NtEpgService* s, NtEpgEvent* e) {
  NtEpgHashNode** link = &s->hash[e->event_id % NtEpg_kBuckets];
  while (*link) {
    if ((*link)->event == e) {
      NtEpgHashNode* dead = *link;
      *link = dead->next;
      free(dead);
      return;
    }
    link = &(*link)->next;
  }
}

// Adds at the tail of the bucket, so a lookup meets older entries first. The bucket comes from
// event_id, which must not change while the event is hashed.
bool hash_append(NtEpgService* s, NtEpgEvent* e) {
  auto* node = static_cast<NtEpgHashNode*>(calloc(1, sizeof(NtEpgHashNode)));
  if (!node) return false;
  node->event = e;
  NtEpgHashNode** link = &s->hash[e->event_id % NtEpg_kBuckets];
  while (*link) link = &(*link)->next;
  *link = node;
  return true;
}

// Takes an event out of its hash bucket, the day index and the ring.
void unlink_event(NtEpgService* s, NtEpgEvent* e) {
  // Does not free the event: the caller frees it or inserts it again. It must run before event_id
  // or event_id_state is overwritten, because both decide whether and where the hash node is
  // found.
  if (e->event_id_state != 0) hash_remove(s, e);
  const bool alone = e->next == e || !e->next;
  // Blocks that pointed at the event move on to its successor, so the index never keeps its
  // address. A block may therefore point at an event outside its three hours; query_locked
  // corrects that by walking the ring.
  for (auto& day : s->index)
    for (NtEpgEvent*& block : day)
      if (block == e) block = alone ? nullptr : e->next;
  if (alone) {
    s->first = nullptr;
    s->event_count = 0;
  } else {
    if (s->first == e) s->first = e->next;
    e->prev->next = e->next;
    e->next->prev = e->prev;
    if (s->event_count) --s->event_count;
  }
  e->next = e->prev = nullptr;
}

// The old successor is reached through at->next, so its back link has to be set before at->next is
// overwritten.
void insert_after(NtEpgEvent* at, NtEpgEvent* e) {
  e->prev = at;
  e->next = at->next;
  at->next->prev = e;
  at->next = e;
}

// Reads the component arrays of one kind: entries of `in` bytes kept as `keep`-byte entries.
template <class Fill>
bool read_components(Reader& r, uint8_t count, uint8_t& stored, uint8_t*& array, uint32_t keep,
                     Fill fill) {
  // An array of the same count is reused and overwritten, which is the usual case for an event
  // refreshed in place. Any other count frees it first, so stored and array agree even when the
  // allocation fails.
  if (count != stored) {
    free(array);
    array = nullptr;
    stored = 0;
  }
  if (!count) return true;
  if (!array) {
    array = static_cast<uint8_t*>(calloc(count, keep));
    if (!array) return false;
  }
  stored = count;
  for (uint8_t i = 0; i < count; ++i) fill(r, array + i * keep);
  return true;
}

// Reads one text of `length` source bytes, keeping at most `cap` of them, converted.
void read_text(Reader& r, uint32_t length, uint32_t cap, uint8_t*& text, uint16_t& textLength) {
  const uint32_t kept = length < cap ? length : cap;
  uint8_t source[kDescriptionCap];
  r.bytes(source, kept);
  // The part beyond the cap is still consumed, otherwise the next field would be read from the
  // middle of this text. A name of 120 bytes keeps 96 and skips 24.
  r.skip(length - kept);
  free(text);
  text = nullptr;
  textLength = 0;
  if (!kept) return;
  uint8_t out[kConvertedCap];
  uint32_t outLength = kConvertedCap;
  // A failed conversion leaves the event without this text, null with length 0, and the load goes
  // on. The kept text has exactly textLength bytes; no terminator is added here.
  if (convertToUtf16LE(source, kept, out, &outLength) != 0 || outLength > kConvertedCap) return;
  if (!outLength) return;
  text = static_cast<uint8_t*>(malloc(outLength));
  if (!text) return;
  memcpy(text, out, outLength);
  textLength = uint16_t(outLength);
}

int64_t end_of(const NtEpgEvent* e) { return e->start + e->duration; }

// Inserts an event that is not in the ring; false when it was discarded (and freed).
void insert_event(Wave* w, NtEpgService* s, NtEpgEvent* e) {
  // Takes ownership of e, so the caller must not use it afterwards. An event without time would
  // take no place in the ring, and state 0 is reserved for fillers.
  if (e->duration <= 0 || e->event_id_state == 0) return remove_event(e);
  const int64_t offset = e->start - w->base_day;
  int day = 0, block = 0;
  if (offset < 0) {
    // An event that began before the base day but runs into it is kept in day 0, block 0. One
    // starting 1800 s before midnight and lasting 3600 s ends 1800 s inside the window.
    if (end_of(e) <= w->base_day) return remove_event(e);
  } else if (offset > kLastOffset) {
    return remove_event(e);
  } else {
    day = int(offset / kDay);
    block = int((offset % kDay) / kBlock);
  }
  // A reference into the index, so the assignment to slot further down updates the block itself.
  NtEpgEvent*& slot = s->index[day][block];
  // First event of an empty ring. Its index block stays null; query_locked then starts from
  // s->first.
  if (!slot && !s->first) {
    if (s->event_count != 0) return remove_event(e);
    e->next = e->prev = e;
    s->first = e;
    s->event_count = 1;
    if (!hash_append(s, e)) unlink_event(s, e), remove_event(e);
    return;
  }
  // The 16-bit count would wrap: refuse the event (an insertion may add a filler as well).
  if (uint32_t(s->event_count) + 2 > NtEpg_kMaxEvents) return remove_event(e);
  NtEpgEvent* first = s->first;
  if (!first->next || !first->prev) {
    if (s->event_count != 1) return remove_event(e);
    first->next = first->prev = first;
  }
  NtEpgEvent* last = first->prev;
  // Appending after the last event needs no walk, which suits input in time order. Otherwise e
  // goes before the first event that does not start earlier, so with equal starts the new event
  // comes first.
  if (last->start < e->start) {
    insert_after(last, e);
  } else {
    NtEpgEvent* at = first;
    do {
      if (at->start >= e->start) break;
      at = at->next;
    } while (at != first);
    if (at == first && first->start < e->start)
      insert_after(last, e);
    else
      insert_after(at->prev, e);
  }
  ++s->event_count;

  // The previous event ends where the new one starts; what it covered beyond the new event's
  // end becomes a filler.
  NtEpgEvent* prev = e->prev;
  // When e is the earliest, e->prev is the ring's last event, and its later start fails this test.
  // With a filler from 0 to 691200, an event at 3600 lasting 1800 s cuts it to 3600 s and adds a
  // filler at 5400 lasting 685800 s.
  if (prev != e && prev->start <= e->start && end_of(prev) > e->start) {
    const int64_t oldEnd = end_of(prev);
    prev->duration = int32_t(e->start - prev->start);
    if (oldEnd > end_of(e)) {
      auto* filler = static_cast<NtEpgEvent*>(calloc(1, sizeof(NtEpgEvent)));
      if (filler) {
        filler->start = end_of(e);
        filler->duration = int32_t(oldEnd - end_of(e));
        filler->service_id = s->service_id;
        filler->kind = 2;
        insert_after(e, filler);
        ++s->event_count;
      }
    }
  }
  // Events starting inside the new one move to its end, shortened by as much.
  NtEpgEvent* stretchEnd = e;
  // If e ends at 5400, an event from 4800 lasting 1800 s is shifted by 600 to start at 5400 and
  // last 1200 s. Durations can drop to zero or below here; those events are removed only after the
  // walk, so the links it follows stay intact.
  for (NtEpgEvent* f = e->next; f != e && f->start >= e->start && f->start < end_of(e); f = f->next) {
    const int64_t shift = end_of(e) - f->start;
    f->start = end_of(e);
    f->duration = int32_t(f->duration - shift);
    stretchEnd = f;
  }
  // Only the block where e starts is updated. A filler gives way to a real event, and among real
  // events the earliest start stays.
  if (!slot || slot->event_id_state == 0 || slot->start >= e->start) slot = e;
  if (s->first->start >= e->start) s->first = e;
  // Remove what the trimming left without time: the predecessor and the moved stretch.
  if (e->prev != e && e->prev->duration <= 0) {
    NtEpgEvent* dead = e->prev;
    unlink_event(s, dead);
    remove_event(dead);
  }
  // Both next and the end test are taken before f may be freed.
  if (stretchEnd != e)
    for (NtEpgEvent* f = e->next; f != e;) {
      NtEpgEvent* next = f->next;
      const bool last = f == stretchEnd;
      if (f->duration <= 0) {
        unlink_event(s, f);
        remove_event(f);
      }
      if (last) break;
      f = next;
    }
  // An event that cannot be hashed could not be found by its id, so it is not kept.
  if (!hash_append(s, e)) {
    unlink_event(s, e);
    remove_event(e);
  }
}

// One event of the stream; false ends the load.
bool read_event(Wave* w, Reader& r, NtEpgService*& last) {
  const uint32_t start = r.u32();
  const uint32_t duration = r.u32();
  const uint16_t sid = r.u16();
  const uint16_t eid = r.u16();
  const uint8_t kind = r.u8(), state = r.u8(), status = r.u8(), groups = r.u8();
  const uint8_t videos = r.u8(), audios = r.u8(), subtitles = r.u8(), datas = r.u8();
  const uint8_t extended = r.u8();
  r.u8();
  // Events of one service that follow each other reuse the previous lookup.
  NtEpgService* s = last && last->service_id == sid ? last : find_service(w, sid);
  if (!s) return false;
  last = s;

  NtEpgEvent* e = nullptr;
  bool inPlace = false;
  if (s->event_count && s->first) {
    for (NtEpgHashNode* n = s->hash[eid % NtEpg_kBuckets]; n; n = n->next)
      if (n->event && n->event->event_id == eid) {
        e = n->event;
        break;
      }
    // With the same start and duration the event keeps its place and only its contents are
    // refreshed. Otherwise it leaves the ring and is inserted again under its new time.
    if (e && e->start == int64_t(start) && e->duration == int32_t(duration)) {
      inPlace = true;
    } else if (e) {
      unlink_event(s, e);
    }
  } else {
    s->event_count = 0;
    s->first = nullptr;
    for (NtEpgHashNode* n = s->hash[eid % NtEpg_kBuckets]; n;) {
      NtEpgHashNode* next = n->next;
      free(n);
      n = next;
    }
    s->hash[eid % NtEpg_kBuckets] = nullptr;
  }
  if (!e) {
    e = static_cast<NtEpgEvent*>(calloc(1, sizeof(NtEpgEvent)));
    if (!e) return false;
  }
  e->start = int64_t(start);
  // A duration of 0xFFFFFFFF becomes -1, which insert_event discards.
  e->duration = int32_t(duration);
  e->service_id = sid;
  e->event_id = eid;
  e->kind = kind;
  e->event_id_state = state;
  e->status = status;

  free(e->groups);
  e->groups = nullptr;
  e->group_count = 0;
  if (groups) {
    e->groups = static_cast<NtEpgGroupEntry*>(calloc(groups, sizeof(NtEpgGroupEntry)));
    if (!e->groups) {
      // An event refreshed in place still belongs to the ring, so only a new or unlinked one may
      // be freed on failure.
      if (!inPlace) remove_event(e);
      return false;
    }
    e->group_count = groups;
    for (uint8_t i = 0; i < groups; ++i) {
      e->groups[i].service_id = r.u16();
      e->groups[i].event_id = r.u16();
    }
  }
  bool ok = read_components(r, videos, e->video_count, e->video, 2, [](Reader& rr, uint8_t* out) {
    rr.bytes(out, 2);
  });
  // The stream has 14 bytes for an audio entry, of which the first two are kept.
  ok = ok && read_components(r, audios, e->audio_count, e->audio, 2, [](Reader& rr, uint8_t* out) {
    rr.bytes(out, 2);
    rr.skip(12);
  });
  // Eleven stream bytes fill a 12-byte entry: byte 1 is left untouched, and the two 32-bit values
  // are stored in host byte order.
  ok = ok && read_components(r, subtitles, e->subtitle_count, e->subtitle, 12,
                             [](Reader& rr, uint8_t* out) {
                               out[0] = rr.u8();
                               out[2] = rr.u8();
                               out[3] = rr.u8();
                               const uint32_t a = rr.u32(), b = rr.u32();
                               memcpy(out + 4, &a, 4);
                               memcpy(out + 8, &b, 4);
                             });
  ok = ok && read_components(r, datas, e->data_count, e->data, 12, [](Reader& rr, uint8_t* out) {
    rr.bytes(out, 4);
    const uint16_t a = rr.u16();
    const uint32_t b = rr.u32();
    memcpy(out + 6, &a, 2);
    memcpy(out + 8, &b, 4);
  });
  if (!ok) {
    if (!inPlace) remove_event(e);
    return false;
  }
  // With any other value the stream holds no text fields here, and an event refreshed in place
  // keeps the texts it had.
  if (extended == 1) {
    e->extended_present = 1;
    const uint8_t nameLength = r.u8(), descriptionLength = r.u8();
    read_text(r, nameLength, kNameCap, e->name, e->name_length);
    read_text(r, descriptionLength, kDescriptionCap, e->description, e->description_length);
    r.bytes(e->extended, sizeof e->extended);
  }
  // Only sources 2 and 3 carry this part; reading it for source 1 would eat into the next event.
  // Flag 0 drops the rating, and a flag other than 0 or 1 leaves it as it was.
  if (w->source == 2 || w->source == 3) {
    const uint8_t flag = r.u8();
    if (flag == 1) {
      if (!e->rating) e->rating = static_cast<NtEpgRating*>(calloc(1, sizeof(NtEpgRating)));
      // The three values are read even if the rating could not be allocated, so the reader stays
      // in step with the stream.
      const uint8_t a = r.u8();
      const uint32_t b = r.u32();
      const uint8_t c = r.u8();
      if (e->rating) *e->rating = NtEpgRating{a, b, c};
    } else if (flag == 0) {
      free(e->rating);
      e->rating = nullptr;
    }
    const uint8_t blocks = r.u8();
    for (uint8_t i = 0; i < blocks; ++i) {
      r.u16();
      r.u8();
      const uint8_t l = r.u8();
      r.skip(l > 171 ? 172 : l);
    }
  }
  if (!inPlace) insert_event(w, s, e);
  return true;
}

// Merges a stream of three sections into the store: transport streams after 0xAAAAAAAA, services
// after 0xBBBBBBBB, events after 0xCCCCCCCC. The order matters, since services are attached to
// known streams and events to known services. An early return keeps what was merged so far. The
// caller holds the lock and has set base_day.
void load_locked(Wave* w, const uint8_t* bytes, uint32_t length) {
  Reader r{bytes, bytes ? length : 0};
  if (r.u32() != 0xAAAAAAAAu) return;
  int entries = 0;
  while (r.remain() > 11 && show4byte(r) != 0xBBBBBBBBu) {
    r.u16();
    const uint16_t id = r.u16();
    const uint32_t stamp = r.u32();
    const uint32_t value = r.u32();
    ++entries;
    if (NtEpgTransportStream* t = find_stream(w, id)) {
      // Only a newer stamp replaces the stored one, and value changes together with it.
      if (int64_t(stamp) > t->time_stamp) {
        t->time_stamp = stamp;
        t->value = value;
      }
      continue;
    }
    auto* t = static_cast<NtEpgTransportStream*>(calloc(1, sizeof(NtEpgTransportStream)));
    if (!t) return;
    t->transport_stream_id = id;
    t->time_stamp = stamp;
    t->value = value;
    if (!w->streams) {
      t->next = t->prev = t;
      w->streams = t;
    } else {
      // The new stream goes in right after the first, so A, B, C arriving in that order are walked
      // as A, C, B.
      NtEpgTransportStream* first = w->streams;
      t->prev = first;
      t->next = first->next;
      first->next->prev = t;
      first->next = t;
    }
    ++w->stream_count;
  }
  if (!entries || !w->streams) return;

  // A matching marker proves that four bytes remain, so the subtraction cannot wrap. The test
  // order matters for that.
  if (show4byte(r) != 0xBBBBBBBBu || r.remain() - 4 <= 11) return;
  r.u32();
  int used = 0;
  while (r.remain() > 11 && show4byte(r) != 0xCCCCCCCCu) {
    r.u16();
    const uint16_t tsid = r.u16();
    const uint16_t sid = r.u16();
    r.u16();
    const uint32_t stamp = r.u32();
    if (w->source == 2 || w->source == 3) {
      const uint8_t n = r.u8();
      for (uint8_t i = 0; i < n; ++i) {
        r.u16();
        r.u8();
        const uint8_t l = r.u8();
        if (l <= 172) r.skip(l);
      }
    }
    NtEpgTransportStream* t = find_stream(w, tsid);
    // The entry is skipped only after its variable part was read, so the next one starts at the
    // right byte.
    if (!t) continue;
    ++used;
    if (NtEpgService* s = find_in_stream(t, sid)) {
      if (int64_t(stamp) > s->time_stamp) s->time_stamp = stamp;
      continue;
    }
    NtEpgService* s = new_service(w, sid, stamp);
    if (!s) return;
    if (!t->services) {
      s->next = s->prev = s;
      t->services = s;
    } else {
      NtEpgService* first = t->services;
      // The service joins at the end of the ring and becomes the first only if its id is lower
      // than the first's. Ids 30, 10, 20 give the order 10, 30, 20, so the ring is not fully
      // sorted.
      s->next = first;
      s->prev = first->prev;
      first->prev->next = s;
      first->prev = s;
      if (sid < first->service_id) t->services = s;
    }
    ++t->service_count;
  }
  if (!used) return;

  if (show4byte(r) != 0xCCCCCCCCu || r.remain() - 4 <= 21) return;
  r.u32();
  NtEpgService* last = nullptr;
  while (r.remain() > 21)
    if (!read_event(w, r, last)) return;
}

// Finds an event by kind: 0 the first pf entry, 1 by id among the pf entries and then the ring, 2
// by time, 3 by id in the ring. The event stays owned by the store, so the caller must hold the
// lock while using it. result->event is set only on success.
uint32_t query_locked(Wave* w, uint32_t kind, uint16_t sid, uint16_t eid, int64_t t,
                      NtEpgResult* result) {
  NtEpgService* s = find_service(w, sid);
  if (!s) return NtEpg_kNothing;
  if (kind == 0) {
    NtEpgEvent* p = &s->pf[0];
    const int64_t t0 = now();
    // Duration -1 marks an open end, which has not ended once its start has passed. A pf entry
    // still zero-filled ends at 0 and counts as ended.
    const bool ended = !(p->duration == -1 && p->start <= t0) && end_of(p) < t0;
    if (ended) return NtEpg_kRefused;
    result->event = p;
    return 0;
  }
  if (kind == 1) {
    if (s->pf[0].event_id == eid && s->pf[0].event_id_state == 2) {
      result->event = &s->pf[0];
      return 0;
    }
    if (s->pf[1].event_id == eid && s->pf[0].event_id_state == 2) {
      result->event = &s->pf[1];
      return 0;
    }
    kind = 3;
  }
  if (kind == 3) {
    if (!s->event_count || !s->first) {
      s->event_count = 0;
      s->first = nullptr;
      return NtEpg_kRefused;
    }
    for (NtEpgHashNode* n = s->hash[eid % NtEpg_kBuckets]; n; n = n->next) {
      if (!n->event) return NtEpg_kNothing;
      if (n->event->event_id == eid) {
        result->event = n->event;
        return 0;
      }
    }
    return NtEpg_kRefused;
  }
  if (kind != 2) return NtEpg_kRefused;
  const int64_t offset = t - w->base_day;
  if (offset < 0 || offset > kLastOffset) return NtEpg_kRefused;
  // The block gives only a starting point for the walks below, which may go back as well as
  // forward. If A covers 0 to 3600, B covers 5400 to 7200 and nothing lies between, T at 4000
  // starts from A, finds it over and answers B.
  NtEpgEvent* from = s->index[offset / kDay][(offset % kDay) / kBlock];
  if (!from) from = s->first;
  if (!from) return NtEpg_kNothing;
  // The answer is the first event, in start order, that ends after T: the one T falls inside,
  // or the next one when T lies before the ring's first event or in a gap. A guide rarely
  // starts at the moment asked for (a window from midnight UTC, a broadcaster's day from its
  // own morning), and an answer only for a covered moment would leave such a window empty.
  // Nothing ends after T when it lies past the last event's end. The walks are bounded by the
  // event count, so a ring with broken links cannot hold the lock forever.
  NtEpgEvent* cur = from;
  uint32_t steps = uint32_t(s->event_count) + 1;
  while (cur->start > t && cur != s->first && cur->prev && steps--) cur = cur->prev;
  while (cur->start <= t && steps--) {
    if (end_of(cur) > t) break;
    NtEpgEvent* next = cur->next;
    // Meeting the first event again means the ring is exhausted.
    if (!next || next == s->first) return NtEpg_kRefused;
    cur = next;
  }
  if (!cur || end_of(cur) <= t) return NtEpg_kRefused;
  result->event = cur;
  return 0;
}

}  // namespace

extern "C" {

// Calls are counted: only the first sets up the sources, and later ones leave loaded data alone.
// Each needs its own Epg_Finalize.
uint32_t Epg_Initialize(void) {
  pthread_mutex_lock(&g_init_lock);
  if (g_init_count++ == 0) {
    for (uint32_t i = 0; i < 3; ++i) {
      Wave& w = g_waves[i];
      w.source = i + 1;
      w.streams = nullptr;
      w.stream_count = 0;
      w.base_day = 0;
      cmc_mutex_init(&w.lock);
      w.ready = true;
    }
  }
  pthread_mutex_unlock(&g_init_lock);
  return 0;
}

uint32_t Epg_Finalize(void) {
  pthread_mutex_lock(&g_init_lock);
  // A finalise without a matching initialise leaves the count at 0 and does nothing.
  if (g_init_count > 0 && --g_init_count == 0)
    for (Wave& w : g_waves) Sub_Epg_Finalize(&w);
  pthread_mutex_unlock(&g_init_lock);
  return 0;
}

// Adds to what the source already holds instead of replacing it. Null bytes are read as an empty
// stream, which lacks the first marker and changes no stream, service or event.
void load_epg_data(uint8_t source, const uint8_t* bytes, uint32_t length) {
  Wave* w = wave_of(source);
  if (!w) return;
  cmc_mutex_lock(&w->lock);
  const int64_t t = now();
  // The double remainder rounds down for negative times too: -1 gives 86399 and so a base day of
  // -86400, while 100000 gives 86400.
  w->base_day = t - ((t % kDay) + kDay) % kDay;
  if (length > 3) load_locked(w, bytes, length);
  cmc_mutex_unlock(&w->lock);
}

// Adds one reference to the services of the stream named by the low 16 bits of key, or of all
// streams when those bits are 0. clear_epg_data takes the references back one service at a time.
void increment_epg_data(uint8_t source, uint32_t key) {
  Wave* w = wave_of(source);
  if (!w) return;
  const uint16_t id = uint16_t(key & 0xFFFF);
  cmc_mutex_lock(&w->lock);
  NtEpgTransportStream* t = w->streams;
  for (int32_t i = 0; t && i < w->stream_count; ++i, t = t->next) {
    if (id && t->transport_stream_id != id) continue;
    NtEpgService* s = t->services;
    for (uint16_t j = 0; s && j < t->service_count; ++j, s = s->next) ++s->references;
  }
  cmc_mutex_unlock(&w->lock);
}

void clear_epg_data(uint8_t source, uint16_t sid) {
  Wave* w = wave_of(source);
  if (!w) return;
  cmc_mutex_lock(&w->lock);
  NtEpgTransportStream* t = nullptr;
  if (NtEpgService* s = find_service(w, sid, &t)) {
    // The last reference frees the service with its events. A service that was never referenced
    // stays until the store is finalised.
    if (s->references == 1) {
      if (t->service_count <= 1) {
        t->services = nullptr;
        t->service_count = 0;
      } else {
        // The ring's entry point moves on before the service is unlinked and freed, otherwise the
        // stream would keep its address.
        if (t->services == s) t->services = s->next;
        s->prev->next = s->next;
        s->next->prev = s->prev;
        --t->service_count;
      }
      remove_service(s);
    } else if (s->references > 1) {
      --s->references;
    }
  }
  cmc_mutex_unlock(&w->lock);
}

// The caller must already hold the source's lock, through DRTPF_Model_EPG_LockEpgData, and keep it
// as long as it reads the event.
uint32_t DRTPF_Model_EPG_GetEpgEvent_WithoutLock(uint8_t source, uint32_t kind, uint16_t sid,
                                                 uint16_t eid, int64_t t, NtEpgResult* result) {
  Wave* w = wave_of(source);
  if (!w || !result) return NtEpg_kRefused;
  result->event = nullptr;
  result->reserved = 0;
  return query_locked(w, kind, sid, eid, t, result);
}

// On success the source stays locked so that the event cannot change or be freed; the caller must
// then call DRTPF_Model_EPG_ReleaseEpgEvent once. On any failure the lock is not held on return,
// and releasing it would be wrong.
uint32_t DRTPF_Model_EPG_GetEpgEvent(uint8_t source, uint32_t kind, uint16_t sid, uint16_t eid,
                                     int64_t t, NtEpgResult* result) {
  Wave* w = wave_of(source);
  if (!w || !result) return NtEpg_kRefused;
  cmc_mutex_lock(&w->lock);
  result->event = nullptr;
  result->reserved = 0;
  const uint32_t rc = query_locked(w, kind, sid, eid, t, result);
  if (rc != 0) {
    result->event = nullptr;
    cmc_mutex_unlock(&w->lock);
  }
  return rc;
}

uint32_t DRTPF_Model_EPG_ReleaseEpgEvent(uint8_t source, uint16_t) {
  return DRTPF_Model_EPG_UnLockEpgData(source);
}

uint32_t DRTPF_Model_EPG_LockEpgData(uint8_t source) {
  Wave* w = wave_of(source);
  if (!w) return NtEpg_kRefused;
  cmc_mutex_lock(&w->lock);
  return 0;
}

uint32_t DRTPF_Model_EPG_UnLockEpgData(uint8_t source) {
  Wave* w = wave_of(source);
  if (!w) return NtEpg_kRefused;
  cmc_mutex_unlock(&w->lock);
  return 0;
}

// Follows the same rule: returning 0 leaves the source locked until
// DRTPF_Model_EPG_ReleaseEpgService. An unknown service sets out to null and returns unlocked.
uint32_t DRTPF_Model_EPG_GetEpgService(uint8_t source, uint16_t sid, NtEpgService** out) {
  Wave* w = wave_of(source);
  if (!w || !out) return NtEpg_kRefused;
  cmc_mutex_lock(&w->lock);
  NtEpgService* s = find_service(w, sid);
  *out = s;
  if (s) return 0;
  cmc_mutex_unlock(&w->lock);
  return NtEpg_kNothing;
}

uint32_t DRTPF_Model_EPG_ReleaseEpgService(uint8_t source) {
  return DRTPF_Model_EPG_UnLockEpgData(source);
}

int64_t Epg_BaseDay(uint8_t source) {
  Wave* w = wave_of(source);
  if (!w) return 0;
  cmc_mutex_lock(&w->lock);
  const int64_t day = w->base_day;
  cmc_mutex_unlock(&w->lock);
  return day;
}

void Epg_SetClock(int64_t (*clock)(void)) { g_clock = clock; }

}  // extern "C"
