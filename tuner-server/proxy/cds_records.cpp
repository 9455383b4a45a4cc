// One field list per record, walked by a writer or a reader, so that both directions follow
// the same order by construction.
#include "tuner-server/proxy/cds_records.h"

#include <type_traits>

namespace TunerIFProxy {
namespace {

struct Writer {
  DataSerializer& ds;
  bool ok = true;
  template <typename T>
  void fix(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    ds.Write(&v, sizeof(v));
  }
  void text(const std::string& s) { ds.WriteCString(s); }
  template <typename T>
  void vec(const std::vector<T>& v) {
    ds.Write(v);
  }
  template <typename T, typename F>
  void list(const std::vector<T>& v, F each) {
    fix(static_cast<uint32_t>(v.size()));
    for (const T& e : v) each(e);
  }
};

struct Reader {
  DataSerializer& ds;
  bool ok = true;
  template <typename T>
  void fix(T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    ok = ok && ds.Read(&v, sizeof(v));
  }
  void text(std::string& s) { ok = ok && ds.ReadCString(s); }
  template <typename T>
  void vec(std::vector<T>& v) {
    ok = ok && ds.Read(v);
  }
  template <typename T, typename F>
  void list(std::vector<T>& v, F each) {
    uint32_t n = 0;
    fix(n);
    if (!ok || n > ds.Remaining()) {
      ok = false;
      return;
    }
    v.assign(n, T{});
    for (T& e : v)
      if (ok) each(e);
  }
};

// R is a record type, const for writing.
template <typename A, typename R>
void fields_epg(A& a, R& r) {
  a.fix(r.f1);
  a.fix(r.f2a);
  a.fix(r.f2b);
  a.fix(r.f3);
  a.text(r.f4);
  a.list(r.f5, [&](auto& s) { a.text(s); });
  a.fix(r.f6);
  a.vec(r.f7);
  a.vec(r.f8);
  a.text(r.f9);
  a.fix(r.f10);
  a.fix(r.f11);
  a.fix(r.f12);
}

template <typename A, typename R>
void fields_icon(A& a, R& r) {
  a.text(r.t1);
  a.fix(r.w2);
}

template <typename A, typename R>
void fields_bz(A& a, R& r) {
  a.text(r.t1);
  a.fix(r.h2);
  a.fix(r.h3);
  a.text(r.t4);
  a.fix(r.w5);
  a.fix(r.h6);
  a.fix(r.w7);
  a.fix(r.h8);
  a.fix(r.h9);
}

template <typename A, typename R>
void fields_broadcast(A& a, R& r) {
  a.text(r.f1);
  a.fix(r.f2);
  a.list(r.res, [&](auto& e) {
    a.text(e.t1);
    a.text(e.t2);
    a.text(e.t3);
    a.fix(e.w4);
  });
  a.fix(r.f4);
  a.text(r.f5);
  a.fix(r.f6a);
  a.fix(r.f6b);
  a.fix(r.f6c);
  a.fix(r.f6d);
  a.fix(r.f6e);
  fields_epg(a, r.epg);
  fields_icon(a, r.icon);
  a.fix(r.f9a);
  a.fix(r.f9b);
  a.fix(r.f9c);
  fields_bz(a, r.bz);
  a.text(r.f11);
  a.fix(r.f12a);
  a.fix(r.f12b);
  a.fix(r.network_id);
  a.fix(r.tuned);
  a.fix(r.level);
}

template <typename A, typename R>
void fields_item(A& a, R& r) {
  a.fix(r.object_id);
  a.text(r.f2);
  a.list(r.res, [&](auto& e) {
    a.text(e.t1);
    a.text(e.t2);
    a.text(e.t3);
    a.text(e.t4);
    a.fix(e.w5);
    a.fix(e.q6);
  });
  a.fix(r.f4);
  a.text(r.f5);
  a.fix(r.f6a);
  a.fix(r.f6b);
  a.fix(r.f6c);
  a.fix(r.f6d);
  fields_epg(a, r.epg);
  fields_icon(a, r.icon);
  fields_bz(a, r.bz);
  a.text(r.f10a);
  a.text(r.f10b);
  a.text(r.f10c);
  a.fix(r.f11a);
  a.fix(r.f11b);
  a.text(r.f12);
  a.list(r.thumbnails, [&](auto& e) {
    a.text(e.t1);
    a.fix(e.b2);
    a.fix(e.w3);
  });
  a.fix(r.f14);
  a.fix(r.f15);
  a.text(r.f16a);
  a.text(r.f16b);
  a.fix(r.f17a);
  a.fix(r.f17b);
  a.fix(r.f17c);
}

template <typename A, typename R>
void fields_raw(A& a, R& r) {
  a.fix(r.bytes);
}

template <typename A, typename R>
void fields_mail(A& a, R& r) {
  a.fix(r.f1);
  a.text(r.f2);
  a.fix(r.f3);
  a.text(r.f4);
  a.fix(r.f5);
  a.fix(r.f6);
  a.fix(r.f7);
}

template <typename A, typename R>
void fields_message(A& a, R& r) {
  a.fix(r.f1);
  a.text(r.f2);
  a.fix(r.f3);
  a.text(r.f4);
  a.fix(r.f5);
  a.fix(r.f6);
}

template <typename A, typename R>
void fields_auto(A& a, R& r) {
  a.text(r.f1);
  a.text(r.f2);
  a.fix(r.f3);
  a.fix(r.f4);
  a.fix(r.f5);
}

template <typename A, typename R>
void fields_tuner_info(A& a, R& r) {
  a.text(r.f1);
  a.text(r.f2);
  a.text(r.f3);
  a.fix(r.f4);
  a.fix(r.f5);
  a.fix(r.f6);
  a.text(r.f7);
  a.fix(r.f8);
  a.fix(r.f9);
  a.fix(r.f10);
  for (auto& s : r.f11) a.text(s);
  a.fix(r.f18);
  a.list(r.remote, [&](auto& e) {
    a.text(e.t1);
    a.fix(e.w2);
    a.text(e.t3);
  });
  a.text(r.f20);
}

template <typename A, typename R>
void fields_network(A& a, R& r) {
  a.fix(r.f1);
  a.fix(r.f2);
  a.fix(r.f3);
  a.fix(r.f4);
  a.fix(r.f5);
  a.fix(r.f6);
  a.fix(r.f7);
  a.fix(r.f8);
  a.fix(r.f9);
  a.fix(r.f10);
  a.fix(r.f11);
  a.fix(r.f12);
}

template <typename A, typename R>
void fields_tuner_state(A& a, R& r) {
  a.text(r.f1);
  a.vec(r.f2);
  a.fix(r.f3);
  a.fix(r.f4);
}

template <typename A, typename R>
void fields_rec_error(A& a, R& r) {
  a.text(r.f1);
  a.fix(r.f2);
}

}  // namespace

#define TUNER_IF_PROXY_CDS_RECORD(T, fields) \
  void WriteRecord(DataSerializer& ds, const T& r) { \
    Writer w{ds};                                    \
    fields(w, r);                                    \
  }                                                  \
  bool ReadRecord(DataSerializer& ds, T& r) {        \
    Reader rd{ds};                                   \
    fields(rd, r);                                   \
    return rd.ok;                                    \
  }
TUNER_IF_PROXY_CDS_RECORD(VideoBroadcastProperty, fields_broadcast)
TUNER_IF_PROXY_CDS_RECORD(VideoItemProperty, fields_item)
TUNER_IF_PROXY_CDS_RECORD(VideoEPGBaseProperty, fields_epg)
TUNER_IF_PROXY_CDS_RECORD(VideoIconProperty, fields_icon)
TUNER_IF_PROXY_CDS_RECORD(VideoBZStreamProperty, fields_bz)
TUNER_IF_PROXY_CDS_RECORD(ProgressInfoProperty, fields_raw)
TUNER_IF_PROXY_CDS_RECORD(EmmMailProperty, fields_mail)
TUNER_IF_PROXY_CDS_RECORD(ReceiverMessageProperty, fields_message)
TUNER_IF_PROXY_CDS_RECORD(AutoMessageProperty, fields_auto)
TUNER_IF_PROXY_CDS_RECORD(TunerInfoProperty, fields_tuner_info)
TUNER_IF_PROXY_CDS_RECORD(LowLayerServiceInfoProperty, fields_raw)
TUNER_IF_PROXY_CDS_RECORD(NetworkInfoProperty, fields_network)
TUNER_IF_PROXY_CDS_RECORD(TunerStateProperty, fields_tuner_state)
TUNER_IF_PROXY_CDS_RECORD(RecErrorListProperty, fields_rec_error)
TUNER_IF_PROXY_CDS_RECORD(PlayingBroadcastStateInfo, fields_raw)
#undef TUNER_IF_PROXY_CDS_RECORD

}  // namespace TunerIFProxy
