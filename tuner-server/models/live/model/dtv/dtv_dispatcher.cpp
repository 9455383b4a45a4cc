/*
 * Routes events between requesters and model parts, steered by one shared state number. An event
 * read from the queue first passes the select-channel store, then the routes that ignore the
 * state, and last a table indexed by module, state and command, whose cell names a receiver, a
 * handler and a next state. The tables are filled from rule lists at initialisation, and models
 * are reached through the callbacks they register. A second task passes section notices on without
 * looking at the state. Queues and tables must exist before the tasks start, and on stopping the
 * models go before the two tasks.
 */
#include "tuner-server/models/live/model/dtv/dtv_dispatcher.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "tuner-server/models/core/headless_view.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"

// The arguments are evaluated only when the log level is at least 3, so nothing the routing
// depends on may be done inside them. The do/while wrapper lets the macro stand as one statement
// after an if without braces.
#define DTVD_LOG(fmt, ...)                                                              \
    do {                                                                                \
        if (model_log_level(kModelLogDtvDispatcher) >= 3)                               \
            pmo_printf("DtvDispatcher %s[%4d]: " fmt, __func__, __LINE__, ##__VA_ARGS__); \
    } while (0)
// Printed from level 1 on, so it still shows at levels where DTVD_LOG is silent.
#define DTVD_ERR(fmt, ...)                                                                \
    do {                                                                                  \
        if (model_log_level(kModelLogDtvDispatcher) >= 1)                                 \
            pmo_printf("%s[%04d] error : " fmt, __func__, __LINE__, ##__VA_ARGS__);       \
    } while (0)

namespace {

// ---- routing cells ---------------------------------------------------------------------

// Forward operations a cell can name.
enum class Fwd : uint8_t {
    None, View, DtvPlayer, DtvScanner, Demux, BrowserAdaptor, Bml, Communication, Epg, Caption,
    DateTime, Download, Tuner, ParentalControl, CaAlternative, Reservation, Board, Antenna,
    Section,
};

// Through the fwd and change flags of run_handler a handler decides whether its cell's forward and
// next still take effect. None leaves both in force.
enum class Handler : uint8_t {
    None, Reply, Invalid, ReplySelectChannel, ReplyStateCrit, ReplyState, ReplyStartDate,
    ReplyStateDownload, ReplyStartAntenna, Error, Section, Component, EpgUpdate, EpgProgress,
    DownloadProgress,
};

// The default values make a cell that drops its event and keeps the state. A request that meets
// such a cell gets no reply, so a new command needs a request rule and a reply rule for each state
// in which its module has a table.
struct Cell {
    Fwd forward = Fwd::None;
    Handler handler = Handler::None;
    uint32_t next = kDtvKeepState;
};

const Cell kDummyCell{};  // dummyTable: invalid notification numbers

// build_tables gives row 0 this size and does not use that row's entry in kCommandCount, because
// notifications have one cell per command instead of a request/reply pair.
constexpr uint32_t kNotifyCells = 49;  // notification commands 0x00 .. 0x30

// Commands per module row (0: no table in any state).
constexpr uint32_t kCommandCount[kDtvModuleRows] = {
    0, 6, 4, 8, 0, 3, 3, 0, 1, 5, 3, 6, 4, 0, 4, 1, 0, 2, 1, 2, 4, 0};

// State masks.
constexpr uint32_t st(uint32_t s) { return 1u << s; }
// Both ends are included: rng(2, 4) sets bits 2, 3 and 4 and gives 0x1c. The masks have 32 bits,
// so a state number must stay below 32.
constexpr uint32_t rng(uint32_t a, uint32_t b) {
    uint32_t m = 0;
    for (uint32_t s = a; s <= b; ++s) m |= st(s);
    return m;
}
constexpr uint32_t kAll = rng(0, 22);

enum class Kind : uint8_t { Req, Rep, Ntf };

// One line of the routing. states is a bit mask, next the state entered once the event is handled.
// A scan shows the chain: its start request in state 3 goes to the scanner and sets 5, the reply
// with result 0 sets 6, a stop request sets 7, and the stop reply with result 0 sets 0.
struct Rule {
    uint8_t module;
    uint8_t command;
    Kind kind;
    uint32_t states;
    Fwd forward;
    Handler handler;
    uint32_t next;
};

// In the next column K leaves the state as it is, while a plain 0 there is a real change to state
// 0.
constexpr uint32_t K = kDtvKeepState;
constexpr Handler ANS = Handler::Reply;
constexpr Handler REF = Handler::Invalid;
constexpr Handler NOH = Handler::None;

// The states in which a module row has a cell table.
constexpr uint32_t kTableStates[kDtvModuleRows] = {
    /*0x00*/ kAll & ~(st(7) | st(10) | st(13) | st(16) | st(19) | st(20) | st(22)),
    /*0x01*/ rng(0, 19),
    /*0x02*/ st(0) | rng(2, 7),
    /*0x03*/ kAll,
    /*0x04*/ 0,
    /*0x05*/ rng(0, 19),
    /*0x06*/ rng(1, 19),
    /*0x07*/ 0,
    /*0x08*/ rng(0, 4),
    /*0x09*/ rng(0, 19),
    /*0x0a*/ rng(0, 19),
    /*0x0b*/ kAll,
    /*0x0c*/ rng(0, 19),
    /*0x0d*/ 0,
    /*0x0e*/ rng(1, 22),
    /*0x0f*/ rng(0, 19),
    /*0x10*/ 0,
    /*0x11*/ rng(1, 19),
    /*0x12*/ rng(0, 4),
    /*0x13*/ st(0) | rng(2, 4) | rng(17, 19),
    /*0x14*/ st(0) | rng(2, 4) | rng(14, 16),
    /*0x15*/ 0,
};

// The routing, cell for cell. A rule fills the cell of its command in every state of its mask
// (the mask is limited to the states with a table). Later rules of the same cell win.
const Rule kRules[] = {
    // ---- notifications (module 0x00): command byte = cell index
    {0x00, 0x00, Kind::Ntf, st(2) | st(4), Fwd::View, NOH, 3},
    {0x00, 0x01, Kind::Ntf, rng(0, 4), Fwd::View, NOH, K},
    {0x00, 0x02, Kind::Ntf, st(6), Fwd::View, NOH, K},
    {0x00, 0x03, Kind::Ntf, st(6), Fwd::View, NOH, 0},
    {0x00, 0x07, Kind::Ntf, st(3), Fwd::None, Handler::EpgUpdate, K},
    {0x00, 0x08, Kind::Ntf, st(3), Fwd::None, Handler::EpgUpdate, K},
    {0x00, 0x09, Kind::Ntf, st(9), Fwd::View, Handler::EpgProgress, K},
    {0x00, 0x0a, Kind::Ntf, rng(1, 3), Fwd::Reservation, NOH, K},
    {0x00, 0x0a, Kind::Ntf, st(21), Fwd::View, NOH, 0},
    {0x00, 0x0b, Kind::Ntf, st(12), Fwd::View, Handler::DownloadProgress, K},
    {0x00, 0x0e, Kind::Ntf, rng(1, 5) | st(8) | st(9) | st(11) | st(14) | st(17), Fwd::View,
     Handler::Error, K},
    {0x00, 0x0f, Kind::Ntf, rng(1, 4) | st(6) | st(9) | st(12) | st(18) | st(21), Fwd::Section,
     NOH, K},
    {0x00, 0x10, Kind::Ntf, rng(0, 4), Fwd::Caption, NOH, K},
    {0x00, 0x11, Kind::Ntf, rng(1, 4) | st(6) | st(9) | st(12) | st(18) | st(21), Fwd::None,
     Handler::Section, K},
    {0x00, 0x12, Kind::Ntf, rng(1, 4), Fwd::BrowserAdaptor, NOH, K},
    {0x00, 0x16, Kind::Ntf, rng(1, 5) | st(8) | st(11) | st(14) | st(17), Fwd::View, NOH, K},
    {0x00, 0x17, Kind::Ntf, rng(0, 4), Fwd::Bml, NOH, K},
    {0x00, 0x29, Kind::Ntf, rng(0, 4), Fwd::Bml, NOH, K},
    {0x00, 0x18, Kind::Ntf, rng(0, 4), Fwd::BrowserAdaptor, NOH, K},
    {0x00, 0x19, Kind::Ntf, rng(0, 4), Fwd::BrowserAdaptor, NOH, K},
    {0x00, 0x1a, Kind::Ntf, rng(0, 4), Fwd::BrowserAdaptor, NOH, K},
    {0x00, 0x1b, Kind::Ntf, rng(0, 4), Fwd::BrowserAdaptor, NOH, K},
    {0x00, 0x1c, Kind::Ntf, rng(0, 4), Fwd::BrowserAdaptor, NOH, K},
    {0x00, 0x1d, Kind::Ntf, rng(0, 4), Fwd::BrowserAdaptor, NOH, K},
    {0x00, 0x1e, Kind::Ntf, st(3), Fwd::View, NOH, K},
    {0x00, 0x1f, Kind::Ntf, rng(1, 4), Fwd::View, NOH, K},
    {0x00, 0x21, Kind::Ntf, rng(1, 4), Fwd::View, NOH, K},
    {0x00, 0x23, Kind::Ntf, rng(0, 4), Fwd::View, NOH, K},
    {0x00, 0x24, Kind::Ntf, rng(0, 4), Fwd::View, NOH, K},
    {0x00, 0x25, Kind::Ntf, rng(0, 4), Fwd::View, NOH, K},
    {0x00, 0x2a, Kind::Ntf, rng(0, 4), Fwd::View, NOH, K},
    {0x00, 0x26, Kind::Ntf, st(0), Fwd::Caption, NOH, K},
    {0x00, 0x26, Kind::Ntf, rng(2, 4), Fwd::None, Handler::Component, K},
    {0x00, 0x27, Kind::Ntf, st(18), Fwd::View, NOH, 0},
    {0x00, 0x28, Kind::Ntf, st(15) | st(21), Fwd::View, NOH, K},
    {0x00, 0x2b, Kind::Ntf, st(3), Fwd::BrowserAdaptor, NOH, K},
    {0x00, 0x2c, Kind::Ntf, st(3) | st(4), Fwd::BrowserAdaptor, NOH, K},
    {0x00, 0x2d, Kind::Ntf, rng(1, 5) | st(8) | st(11) | st(14) | st(17), Fwd::View, NOH, K},
    {0x00, 0x2e, Kind::Ntf, rng(0, 5) | st(8) | st(11) | st(14) | st(17), Fwd::View, NOH, K},
    {0x00, 0x2f, Kind::Ntf, st(3), Fwd::View, NOH, K},
    {0x00, 0x30, Kind::Ntf,
     rng(0, 6) | st(8) | st(9) | st(11) | st(12) | st(14) | st(15) | st(17) | st(18) | st(21),
     Fwd::View, NOH, K},

    // ---- live player (0x01)
    {0x01, 0, Kind::Req, st(0) | rng(2, 4), Fwd::DtvPlayer, NOH, 1},
    {0x01, 0, Kind::Req, st(1) | rng(5, 19), Fwd::DtvPlayer, NOH, K},
    {0x01, 0, Kind::Rep, st(0) | st(2) | rng(4, 19), Fwd::None, ANS, K},
    {0x01, 0, Kind::Rep, st(1), Fwd::None, Handler::ReplySelectChannel, K},
    {0x01, 0, Kind::Rep, st(3), Fwd::None, NOH, K},  // dropped
    {0x01, 1, Kind::Req, rng(0, 19), Fwd::None, REF, K},
    {0x01, 1, Kind::Req, rng(3, 4), Fwd::DtvPlayer, NOH, K},
    {0x01, 2, Kind::Req, rng(0, 19), Fwd::None, REF, K},
    {0x01, 2, Kind::Req, rng(3, 4), Fwd::DtvPlayer, NOH, K},
    {0x01, 3, Kind::Req, rng(0, 19), Fwd::None, REF, K},
    {0x01, 3, Kind::Req, st(0) | rng(3, 4), Fwd::DtvPlayer, NOH, K},
    {0x01, 4, Kind::Req, rng(0, 19), Fwd::None, REF, K},
    {0x01, 4, Kind::Req, rng(2, 4), Fwd::DtvPlayer, NOH, K},
    {0x01, 5, Kind::Req, rng(0, 19), Fwd::None, REF, K},
    {0x01, 5, Kind::Req, st(3), Fwd::DtvPlayer, NOH, K},
    {0x01, 1, Kind::Rep, rng(0, 19), Fwd::None, ANS, K},
    {0x01, 2, Kind::Rep, rng(0, 19), Fwd::None, ANS, K},
    {0x01, 3, Kind::Rep, rng(0, 19), Fwd::None, ANS, K},
    {0x01, 4, Kind::Rep, rng(0, 19), Fwd::None, ANS, K},
    {0x01, 5, Kind::Rep, rng(0, 19), Fwd::None, ANS, K},

    // ---- channel scanner (0x02)
    {0x02, 0, Kind::Req, st(0) | rng(2, 4), Fwd::DtvScanner, NOH, 5},
    {0x02, 0, Kind::Req, rng(5, 7), Fwd::None, REF, K},
    {0x02, 1, Kind::Req, st(0) | rng(2, 4), Fwd::DtvScanner, NOH, 5},
    {0x02, 1, Kind::Req, rng(5, 7), Fwd::None, REF, K},
    {0x02, 0, Kind::Rep, st(0) | rng(2, 7), Fwd::None, ANS, K},
    {0x02, 0, Kind::Rep, st(5), Fwd::None, Handler::ReplyStateCrit, 6},
    {0x02, 1, Kind::Rep, st(0) | rng(2, 7), Fwd::None, ANS, K},
    {0x02, 1, Kind::Rep, st(5), Fwd::None, Handler::ReplyStateCrit, 6},
    {0x02, 2, Kind::Req, st(0) | rng(2, 4) | st(7), Fwd::None, REF, K},
    {0x02, 2, Kind::Req, rng(5, 6), Fwd::DtvScanner, NOH, 7},
    {0x02, 2, Kind::Rep, st(0) | rng(2, 6), Fwd::None, ANS, K},
    {0x02, 2, Kind::Rep, st(7), Fwd::None, Handler::ReplyState, 0},
    {0x02, 3, Kind::Req, rng(2, 7), Fwd::None, REF, K},
    {0x02, 3, Kind::Req, st(0), Fwd::DtvScanner, NOH, K},
    {0x02, 3, Kind::Rep, st(0) | rng(2, 7), Fwd::None, ANS, K},

    // ---- demux (0x03): every request passed, every reply answered, in every state
    {0x03, 0, Kind::Req, kAll, Fwd::Demux, NOH, K}, {0x03, 0, Kind::Rep, kAll, Fwd::None, ANS, K},
    {0x03, 1, Kind::Req, kAll, Fwd::Demux, NOH, K}, {0x03, 1, Kind::Rep, kAll, Fwd::None, ANS, K},
    {0x03, 2, Kind::Req, kAll, Fwd::Demux, NOH, K}, {0x03, 2, Kind::Rep, kAll, Fwd::None, ANS, K},
    {0x03, 3, Kind::Req, kAll, Fwd::Demux, NOH, K}, {0x03, 3, Kind::Rep, kAll, Fwd::None, ANS, K},
    {0x03, 4, Kind::Req, kAll, Fwd::Demux, NOH, K}, {0x03, 4, Kind::Rep, kAll, Fwd::None, ANS, K},
    {0x03, 5, Kind::Req, kAll, Fwd::Demux, NOH, K}, {0x03, 5, Kind::Rep, kAll, Fwd::None, ANS, K},
    {0x03, 6, Kind::Req, kAll, Fwd::Demux, NOH, K}, {0x03, 6, Kind::Rep, kAll, Fwd::None, ANS, K},
    {0x03, 7, Kind::Req, kAll, Fwd::Demux, NOH, K}, {0x03, 7, Kind::Rep, kAll, Fwd::None, ANS, K},

    // ---- browser adaptor (0x05)
    {0x05, 0, Kind::Req, st(0) | rng(5, 19), Fwd::None, REF, K},
    {0x05, 0, Kind::Req, rng(1, 4), Fwd::BrowserAdaptor, NOH, K},
    {0x05, 2, Kind::Req, st(0) | rng(5, 19), Fwd::None, REF, K},
    {0x05, 2, Kind::Req, rng(1, 4), Fwd::BrowserAdaptor, NOH, K},
    {0x05, 1, Kind::Req, st(0), Fwd::None, REF, K},
    {0x05, 1, Kind::Req, rng(1, 19), Fwd::BrowserAdaptor, NOH, K},
    {0x05, 0, Kind::Rep, rng(0, 19), Fwd::None, ANS, K},
    {0x05, 1, Kind::Rep, rng(0, 19), Fwd::None, ANS, K},
    {0x05, 2, Kind::Rep, rng(0, 19), Fwd::None, ANS, K},

    // ---- BML engine (0x06)
    {0x06, 0, Kind::Req, rng(1, 4), Fwd::Bml, NOH, K},
    {0x06, 0, Kind::Req, rng(5, 19), Fwd::None, REF, K},
    {0x06, 1, Kind::Req, rng(1, 19), Fwd::Bml, NOH, K},
    {0x06, 2, Kind::Req, rng(1, 19), Fwd::None, REF, K},
    {0x06, 2, Kind::Req, st(3), Fwd::Bml, NOH, K},
    {0x06, 0, Kind::Rep, rng(1, 19), Fwd::None, ANS, K},
    {0x06, 1, Kind::Rep, rng(1, 19), Fwd::None, ANS, K},
    {0x06, 2, Kind::Rep, rng(1, 19), Fwd::None, ANS, K},

    // ---- communication (0x08)
    {0x08, 0, Kind::Req, rng(0, 4), Fwd::Communication, NOH, K},
    {0x08, 0, Kind::Rep, rng(0, 4), Fwd::None, ANS, K},

    // ---- EPG (0x09)
    {0x09, 0, Kind::Req, st(1) | rng(5, 19), Fwd::None, REF, K},
    {0x09, 0, Kind::Req, st(0) | rng(2, 4), Fwd::Epg, NOH, 8},
    {0x09, 0, Kind::Rep, rng(0, 19), Fwd::None, ANS, K},
    {0x09, 0, Kind::Rep, st(8), Fwd::None, Handler::ReplyState, 9},
    {0x09, 1, Kind::Req, rng(0, 19), Fwd::None, REF, K},
    {0x09, 1, Kind::Req, rng(8, 9), Fwd::Epg, NOH, 10},
    {0x09, 1, Kind::Rep, rng(0, 19), Fwd::None, ANS, K},
    {0x09, 1, Kind::Rep, st(10), Fwd::None, Handler::ReplyState, 0},
    {0x09, 2, Kind::Req, rng(1, 19), Fwd::None, REF, K},
    {0x09, 2, Kind::Req, st(0), Fwd::Epg, NOH, K},
    {0x09, 3, Kind::Req, st(0) | rng(5, 7) | rng(11, 19), Fwd::None, REF, K},
    {0x09, 3, Kind::Req, rng(1, 4) | rng(8, 10), Fwd::Epg, NOH, K},
    {0x09, 4, Kind::Req, st(0), Fwd::None, REF, K},
    {0x09, 4, Kind::Req, rng(1, 19), Fwd::Epg, NOH, K},
    {0x09, 2, Kind::Rep, rng(0, 19), Fwd::None, ANS, K},
    {0x09, 3, Kind::Rep, rng(0, 19), Fwd::None, ANS, K},
    {0x09, 4, Kind::Rep, rng(0, 19), Fwd::None, ANS, K},

    // ---- caption (0x0a)
    {0x0a, 0, Kind::Req, rng(0, 4), Fwd::Caption, NOH, K},
    {0x0a, 0, Kind::Req, rng(5, 19), Fwd::None, REF, K},
    {0x0a, 1, Kind::Req, rng(0, 4), Fwd::Caption, NOH, K},
    {0x0a, 1, Kind::Req, rng(5, 19), Fwd::None, REF, K},
    {0x0a, 2, Kind::Req, rng(0, 19), Fwd::Caption, NOH, K},
    {0x0a, 0, Kind::Rep, rng(0, 19), Fwd::None, ANS, K},
    {0x0a, 1, Kind::Rep, rng(0, 19), Fwd::None, ANS, K},
    {0x0a, 2, Kind::Rep, rng(0, 19), Fwd::None, ANS, K},

    // ---- date-time (0x0b)
    {0x0b, 0, Kind::Req, kAll, Fwd::DateTime, NOH, K},
    {0x0b, 1, Kind::Req, kAll, Fwd::DateTime, NOH, K},
    {0x0b, 2, Kind::Req, kAll, Fwd::DateTime, NOH, K},
    {0x0b, 5, Kind::Req, kAll, Fwd::DateTime, NOH, K},
    {0x0b, 3, Kind::Req, rng(0, 19), Fwd::DateTime, NOH, 20},
    {0x0b, 3, Kind::Req, rng(20, 22), Fwd::None, REF, K},
    {0x0b, 3, Kind::Rep, kAll, Fwd::None, ANS, K},
    {0x0b, 3, Kind::Rep, st(20), Fwd::None, Handler::ReplyStartDate, 21},
    {0x0b, 4, Kind::Req, rng(0, 19) | st(22), Fwd::None, REF, K},
    {0x0b, 4, Kind::Req, rng(20, 21), Fwd::DateTime, NOH, 22},
    {0x0b, 4, Kind::Rep, rng(0, 21), Fwd::None, ANS, K},
    {0x0b, 4, Kind::Rep, st(22), Fwd::None, Handler::ReplyState, 0},
    {0x0b, 0, Kind::Rep, kAll, Fwd::None, ANS, K},
    {0x0b, 1, Kind::Rep, kAll, Fwd::None, ANS, K},
    {0x0b, 2, Kind::Rep, kAll, Fwd::None, ANS, K},
    {0x0b, 5, Kind::Rep, kAll, Fwd::None, ANS, K},

    // ---- download (0x0c)
    {0x0c, 0, Kind::Req, st(1) | rng(5, 19), Fwd::None, REF, K},
    {0x0c, 0, Kind::Req, st(0) | rng(2, 4), Fwd::Download, NOH, 11},
    {0x0c, 0, Kind::Rep, rng(0, 19), Fwd::None, ANS, K},
    {0x0c, 0, Kind::Rep, st(11), Fwd::None, Handler::ReplyStateDownload, 12},
    {0x0c, 1, Kind::Req, rng(0, 19), Fwd::None, REF, K},
    {0x0c, 1, Kind::Req, rng(11, 12), Fwd::Download, NOH, 13},
    {0x0c, 1, Kind::Rep, rng(0, 19), Fwd::None, ANS, K},
    {0x0c, 1, Kind::Rep, st(13), Fwd::None, Handler::ReplyState, 0},
    {0x0c, 2, Kind::Req, st(0) | rng(5, 10) | rng(14, 19), Fwd::None, REF, K},
    {0x0c, 2, Kind::Req, rng(1, 4) | rng(11, 13), Fwd::Download, NOH, K},
    {0x0c, 3, Kind::Req, st(0), Fwd::None, REF, K},
    {0x0c, 3, Kind::Req, rng(1, 19), Fwd::Download, NOH, K},
    {0x0c, 2, Kind::Rep, rng(0, 19), Fwd::None, ANS, K},
    {0x0c, 3, Kind::Rep, rng(0, 19), Fwd::None, ANS, K},

    // ---- tuner (0x0e)
    {0x0e, 0, Kind::Req, rng(1, 22), Fwd::Tuner, NOH, K}, {0x0e, 0, Kind::Rep, rng(1, 22), Fwd::None, ANS, K},
    {0x0e, 1, Kind::Req, rng(1, 22), Fwd::Tuner, NOH, K}, {0x0e, 1, Kind::Rep, rng(1, 22), Fwd::None, ANS, K},
    {0x0e, 2, Kind::Req, rng(1, 22), Fwd::Tuner, NOH, K}, {0x0e, 2, Kind::Rep, rng(1, 22), Fwd::None, ANS, K},
    {0x0e, 3, Kind::Req, rng(1, 22), Fwd::Tuner, NOH, K}, {0x0e, 3, Kind::Rep, rng(1, 22), Fwd::None, ANS, K},

    // ---- parental control (0x0f)
    {0x0f, 0, Kind::Req, rng(0, 19), Fwd::ParentalControl, NOH, K},
    {0x0f, 0, Kind::Rep, rng(0, 19), Fwd::None, ANS, K},

    // ---- CA-alternative service (0x11)
    {0x11, 0, Kind::Req, rng(1, 4), Fwd::CaAlternative, NOH, K},
    {0x11, 0, Kind::Req, rng(5, 19), Fwd::None, REF, K},
    {0x11, 1, Kind::Req, rng(1, 19), Fwd::CaAlternative, NOH, K},
    {0x11, 0, Kind::Rep, rng(1, 19), Fwd::None, ANS, K},
    {0x11, 1, Kind::Rep, rng(1, 19), Fwd::None, ANS, K},

    // ---- view-side reservation (0x12)
    {0x12, 0, Kind::Req, rng(0, 4), Fwd::Reservation, NOH, K},
    {0x12, 0, Kind::Rep, rng(0, 4), Fwd::None, ANS, K},

    // ---- bulletin board (0x13)
    {0x13, 0, Kind::Req, st(0) | rng(2, 4), Fwd::Board, NOH, 17},
    {0x13, 0, Kind::Req, rng(17, 19), Fwd::None, REF, K},
    {0x13, 0, Kind::Rep, st(0) | rng(2, 4) | rng(18, 19), Fwd::None, ANS, K},
    {0x13, 0, Kind::Rep, st(17), Fwd::None, Handler::ReplyState, 18},
    {0x13, 1, Kind::Req, rng(17, 18), Fwd::Board, NOH, 19},
    {0x13, 1, Kind::Req, st(0) | rng(2, 4) | st(19), Fwd::None, REF, K},
    {0x13, 1, Kind::Rep, st(0) | rng(2, 4) | rng(17, 18), Fwd::None, ANS, K},
    {0x13, 1, Kind::Rep, st(19), Fwd::None, Handler::ReplyState, 0},

    // ---- antenna (0x14)
    {0x14, 0, Kind::Req, st(0) | rng(2, 4), Fwd::Antenna, NOH, 14},
    {0x14, 0, Kind::Req, rng(14, 16), Fwd::None, REF, K},
    {0x14, 0, Kind::Rep, st(0) | rng(2, 4) | rng(15, 16), Fwd::None, ANS, K},
    {0x14, 0, Kind::Rep, st(14), Fwd::None, Handler::ReplyStartAntenna, 15},
    {0x14, 1, Kind::Req, rng(14, 15), Fwd::Antenna, NOH, 16},
    {0x14, 1, Kind::Req, st(0) | rng(2, 4) | st(16), Fwd::None, REF, K},
    {0x14, 1, Kind::Rep, st(0) | rng(2, 4) | rng(14, 15), Fwd::None, ANS, K},
    {0x14, 1, Kind::Rep, st(16), Fwd::None, Handler::ReplyState, 0},
    {0x14, 2, Kind::Req, st(15), Fwd::Antenna, NOH, K},
    {0x14, 2, Kind::Req, st(0) | rng(2, 4) | st(14) | st(16), Fwd::None, REF, K},
    {0x14, 3, Kind::Req, st(0) | rng(2, 4) | rng(14, 16), Fwd::Antenna, NOH, K},
    {0x14, 2, Kind::Rep, st(0) | rng(2, 4) | rng(14, 16), Fwd::None, ANS, K},
    {0x14, 3, Kind::Rep, st(0) | rng(2, 4) | rng(14, 16), Fwd::None, ANS, K},
};

// Section routing lists (null-terminated lists of forward operations).
enum class SectionList : uint8_t {
    None, DtvPlayer, Download, Pmt, DtvScanner, Nit, Sdt, DateTime, Board, Epg, Bml, PmtPlayer,
};
// The lists are static because sectionTable keeps the returned pointers after this call ends. Each
// list must close with Fwd::None, where the loop in run_handler stops, and its receivers are
// served from left to right. A null result means that no model receives the section in that state.
const Fwd* section_list(SectionList l) {
    static const Fwd kDtvPlayer[] = {Fwd::DtvPlayer, Fwd::None};
    static const Fwd kDownload[] = {Fwd::Download, Fwd::None};
    static const Fwd kPmt[] = {Fwd::DtvPlayer, Fwd::Bml, Fwd::None};
    static const Fwd kDtvScanner[] = {Fwd::DtvScanner, Fwd::None};
    static const Fwd kSdt[] = {Fwd::DtvScanner, Fwd::Download, Fwd::CaAlternative, Fwd::Epg,
                               Fwd::None};
    static const Fwd kDateTime[] = {Fwd::DateTime, Fwd::None};
    static const Fwd kBoard[] = {Fwd::Board, Fwd::None};
    static const Fwd kEpg[] = {Fwd::Epg, Fwd::None};
    static const Fwd kBml[] = {Fwd::Bml, Fwd::None};
    switch (l) {
        case SectionList::DtvPlayer:
        case SectionList::PmtPlayer: return kDtvPlayer;
        case SectionList::Download: return kDownload;
        case SectionList::Pmt: return kPmt;
        case SectionList::DtvScanner:
        case SectionList::Nit: return kDtvScanner;
        case SectionList::Sdt: return kSdt;
        case SectionList::DateTime: return kDateTime;
        case SectionList::Board: return kBoard;
        case SectionList::Epg: return kEpg;
        case SectionList::Bml: return kBml;
        case SectionList::None: break;
    }
    return nullptr;
}

// Both filter ends are included. Ids start at 2, so filter f uses row f - 2 of sectionTable.
struct SectionRule {
    uint8_t firstFilter, lastFilter;
    uint32_t states;
    SectionList list;
};
// No pair of filter and state is named twice, so the order of these lines does not matter. Filter
// 4, for example, goes to the live player alone in states 1 and 2, to the player and the BML
// engine in 3 and 4, and to the download model in 11 to 13. The highest filter is 71, so
// kDtvSectionRows must be at least 70.
const SectionRule kSectionRules[] = {
    {2, 2, rng(1, 4), SectionList::DtvPlayer},
    {2, 2, rng(11, 13), SectionList::Download},
    {4, 4, rng(1, 2), SectionList::PmtPlayer},
    {4, 4, rng(3, 4), SectionList::Pmt},
    {4, 4, rng(11, 13), SectionList::Download},
    {5, 6, rng(1, 7), SectionList::Nit},
    {7, 8, rng(1, 4), SectionList::Sdt},
    {7, 8, rng(5, 7), SectionList::DtvScanner},
    {9, 9, rng(1, 22), SectionList::DateTime},
    {10, 10, rng(1, 4), SectionList::DtvScanner},
    {10, 10, rng(17, 19), SectionList::Board},
    {19, 20, rng(1, 5) | rng(11, 13), SectionList::Download},
    {23, 23, rng(1, 4), SectionList::Download},
    {24, 25, rng(17, 19), SectionList::Board},
    {26, 27, rng(1, 5) | rng(11, 13), SectionList::Download},
    {28, 35, rng(1, 4) | rng(8, 10), SectionList::Epg},
    {36, 71, rng(1, 4), SectionList::Bml},
};

// ---- dispatcher state --------------------------------------------------------------------

struct Pending {
    // Set when a select-channel request is let through, and cleared by the player's reply or when
    // no_table refuses the request. While it is set, further requests wait in the slots.
    bool busy = false;
    _event_t slot[2]{};  // 0 = A (selection types other than 0 and 9), 1 = B (0 and 9)
    // Has a meaning only while a slot is occupied; it must then point to an occupied one, or the
    // superseding loop and the re-post would pick an empty event.
    int head = 0;        // oldest occupied slot
};

// The mutex covers state and history alone, which callers on other threads may ask for. The tables
// are read without a lock and must therefore be built before the tasks run. pending has no lock
// either and belongs to the thread that runs dtv_dispatcher_handle_event.
struct Dispatcher {
    // _table: per module row and state column, the cells (empty: no table).
    std::vector<Cell> table[kDtvModuleRows][kDtvStateColumns];
    // A null entry means that the filter has no receiver in that state.
    const Fwd* sectionTable[kDtvSectionRows][kDtvStateColumns]{};
    std::mutex mutex;  // _mutex: state and history
    uint32_t state = 0;
    // The state before the last real change. The dispatcher returns to it when a reception error
    // clears or when the player refuses a selection as a bad argument.
    uint32_t history = 0;
    Pending pending;
    int32_t mainTask = -1, subTask = -1;
    std::atomic<bool> stop{false};
};

Dispatcher g_dtv;
std::mutex g_models_mu;
dtv_model_entry_t g_models[static_cast<size_t>(dtv_model_id::Count)]{};

// Returns a copy, so the lock is released before a callback runs. A callback may then look up or
// register models itself without blocking on g_models_mu.
dtv_model_entry_t model_entry(dtv_model_id id) {
    std::lock_guard<std::mutex> lk(g_models_mu);
    return g_models[static_cast<size_t>(id)];
}

// Parameters are 64 bits wide; the routing compares just the low half, so set upper bits do not
// disturb a result code or a filter id.
uint32_t p32(const _event_t& e, int i) { return static_cast<uint32_t>(e.params[i]); }

// Answers a request for a model that does not run here: its reply with p0 0, back through
// the dispatcher's own queue so that it reaches the requester.
uint32_t answer_for_absent_model(const _event_t* event) {
    // An event without bit 31 in its type needs no answer and is dropped here with result 0.
    if (event == nullptr || (event->header.type & 0x80000000u) == 0) return 0;
    _event_t reply = *event;
    reply.header.type = drtpfevent_reply_type(event->header.type);
    // Result 0 reads as success, so the state chain goes on without the model. A guide start from
    // state 0 sets 8, and this reply then takes the ReplyState cell and sets 9.
    reply.params[0] = 0;
    if (gDtvQueue.load() > 0) drtpfevent_post(gDtvQueue.load(), reply);
    return 0;
}

// The result is the model's own, or 0 when no model is registered. pass_section relies on a
// non-zero value meaning that the event was refused.
uint32_t send_to(dtv_model_id id, const _event_t& event) {
    const dtv_model_entry_t m = model_entry(id);
    if (m.send != nullptr) return m.send(&event);
    return answer_for_absent_model(&event);
}

void give_back_dropped(const _event_t& event);

// A section-arrival notice to the section manager. One it refuses (not set up, a filter id
// out of its range, no queue) still holds its demux record: that goes back, or the filter's
// ring keeps the space for ever.
void pass_section(const _event_t& event) {
    // Reached from both dispatcher tasks, so it must not touch the pending store or the other data
    // that the main task uses without a lock.
    if (send_to(dtv_model_id::Section, event) != 0) give_back_dropped(event);
}

// An absent model counts as status 0. With no player registered, a selection that is answered with
// result 0 therefore ends in state 0 and not in 2.
uint32_t status_of(dtv_model_id id) {
    const dtv_model_entry_t m = model_entry(id);
    return m.get_status != nullptr ? m.get_status() : 0;
}

void forward(Fwd f, const _event_t& event) {
    switch (f) {
        case Fwd::None: return;
        // View_SendEvent posts into gModelQueue, whereas deliver hands replies for the view to
        // DRTPF_View_SendEvent. The names are close but the paths differ.
        case Fwd::View: View_SendEvent(&event); return;
        case Fwd::DtvPlayer: send_to(dtv_model_id::DtvPlayer, event); return;
        case Fwd::DtvScanner: send_to(dtv_model_id::DtvScanner, event); return;
        case Fwd::Demux: send_to(dtv_model_id::Demux, event); return;
        case Fwd::BrowserAdaptor: BrowserAdaptor_SendEvent(&event); return;
        case Fwd::Bml: Bml_SendEvent(&event); return;
        case Fwd::Communication: send_to(dtv_model_id::Communication, event); return;
        case Fwd::Epg: send_to(dtv_model_id::Epg, event); return;
        case Fwd::Caption: send_to(dtv_model_id::Caption, event); return;
        case Fwd::DateTime: send_to(dtv_model_id::DateTime, event); return;
        case Fwd::Download: send_to(dtv_model_id::Download, event); return;
        case Fwd::Tuner: send_to(dtv_model_id::Tuner, event); return;
        case Fwd::ParentalControl: send_to(dtv_model_id::ParentalControl, event); return;
        case Fwd::CaAlternative: send_to(dtv_model_id::CaAlternative, event); return;
        case Fwd::Reservation: send_to(dtv_model_id::Reservation, event); return;
        case Fwd::Board: send_to(dtv_model_id::Board, event); return;
        case Fwd::Antenna: send_to(dtv_model_id::Antenna, event); return;
        case Fwd::Section: pass_section(event); return;
    }
}

// Deliver: to the requester named by the response queue id.
void deliver(const _event_t& event) {
    const uint32_t queue = event.header.responseMsq;
    // Ids 1 to 1023 are accepted. An event with any other id is dropped here without a log line.
    if (queue == 0 || queue >= 1024) return;
    if (static_cast<int32_t>(queue) == gViewQueue) {
        DRTPF_View_SendEvent(&event);
        return;
    }
    drtpfevent_post(static_cast<int32_t>(queue), event);
}

// Reply form of a request with p0 = result; the other parameters as given.
_event_t reply_form(const _event_t& request, uint32_t result) {
    // Copying the whole request keeps its response queue id, which deliver needs to find the
    // requester.
    _event_t reply = request;
    reply.header.type = drtpfevent_reply_type(request.header.type);
    reply.params[0] = result;
    return reply;
}

void set_state(uint32_t next) {
    std::lock_guard<std::mutex> lk(g_dtv.mutex);
    DTVD_LOG("change state 0x%08x -> 0x%08x\n", g_dtv.state, next);
    // Setting the same state again must leave history alone. A second reception error in a row
    // would otherwise overwrite the state to return to with the error state itself.
    if (next != g_dtv.state) {
        g_dtv.history = g_dtv.state;
        g_dtv.state = next;
    }
}

uint32_t current_state() {
    std::lock_guard<std::mutex> lk(g_dtv.mutex);
    return g_dtv.state;
}

bool is_arib_reception_code(uint32_t code) { return code >= 0x8002E200u && code <= 0x8002E240u; }

// ---- handlers ----------------------------------------------------------------------------

void run_handler(Handler h, const _event_t& event, bool& fwd, bool& change) {
    const uint32_t result = p32(event, 0);
    switch (h) {
        case Handler::None: return;
        case Handler::Reply:
            deliver(event);
            fwd = change = false;
            return;
        case Handler::Invalid: {
            DTVD_LOG("Error: invalid event type[0x%08X]\n", event.header.type);
            deliver(reply_form(event, DRTPF_ERR_WRONG_STATE));
            fwd = change = false;
            return;
        }
        // Ends the selection that put the dispatcher in state 1. With state 3 before the request,
        // history is 3: a bad-argument result goes back to 3, 0x00020001 stays in 1, result 0
        // gives 2 or 0 by the player's status, and other results give 0.
        case Handler::ReplySelectChannel: {
            // Asked before the lock is taken, so that no model code runs while the state mutex is
            // held.
            const uint32_t playerStatus = status_of(dtv_model_id::DtvPlayer);
            uint32_t next = 0;
            {
                std::lock_guard<std::mutex> lk(g_dtv.mutex);
                if (result == DRTPF_ERR_BAD_ARGUMENT) next = g_dtv.history;
                else if (result == 0x00020001u) next = g_dtv.state;
                else if (result == 0) next = playerStatus != 0 ? 2 : 0;
            }
            set_state(next);
            deliver(event);
            fwd = change = false;
            return;
        }
        // Used by the scanner's two start replies in state 5. A failure clears the low four bits,
        // so 5 becomes 0 and the scan state is left at once; result 0 lets the cell's next, 6,
        // apply.
        case Handler::ReplyStateCrit:
            if (result != 0) {
                set_state(current_state() & ~0x0Fu);
                change = false;
            }
            deliver(event);
            fwd = false;
            return;
        // The cell's next applies only on result 0. After a failed guide start the state stays 8,
        // where a guide stop request is still accepted.
        case Handler::ReplyState:
            deliver(event);
            fwd = false;
            change = result == 0;
            return;
        case Handler::ReplyStateDownload:
            DTVD_LOG("type 0x%08x result 0x%08x\n", event.header.type, result);
            [[fallthrough]];
        // Unlike ReplyState, a failed start falls back to state 0. A download start, for example,
        // goes from 11 to 12 on result 0 and from 11 to 0 on any other result.
        case Handler::ReplyStartDate:
        case Handler::ReplyStartAntenna:
            deliver(event);
            fwd = false;
            if (result == 0) {
                change = true;
            } else {
                set_state(0);
                change = false;
            }
            return;
        // Parameter 0 tells whether the error is over (non-zero) or present (0), and parameter 1
        // is its code. The state is set in here because the target depends on both, so the cell's
        // next is switched off. The view still gets the notification unless the guide branch below
        // clears fwd.
        case Handler::Error: {
            const uint32_t code = p32(event, 1);
            const uint32_t captionStatus = status_of(dtv_model_id::Caption);
            fwd = true;
            change = false;
            if (p32(event, 0) != 0) {
                uint32_t target;
                {
                    std::lock_guard<std::mutex> lk(g_dtv.mutex);
                    // Outside the error state there is nothing to return from, so the current
                    // state becomes the target and set_state changes nothing.
                    target = g_dtv.state == DTV_RECEPTION_ERROR ? g_dtv.history : g_dtv.state;
                }
                // The counterpart of the stop below: captions are started again only when viewing
                // resumes and the caption model reports status 0. The start event carries zeros
                // and so names no requester.
                if (is_arib_reception_code(code) && target == DTV_VIEWING && captionStatus == 0) {
                    _event_t start;
                    drtpfevent_initialize(&start, CAPTION_REQUEST_START, 0, 0, 0, 0, 0, 0, 0);
                    send_to(dtv_model_id::Caption, start);
                }
                set_state(target);
            } else if (code == 0x8002E290u) {
                // E209: shown, the state stays.
            } else if (current_state() == DTV_EPG_UPDATING) {
                fwd = false;  // neither shown nor acted on while the guide is collected
            } else {
                // Captions are stopped only if they report status 1. This happens before the
                // change to the error state, whose entry saves the present state in history for
                // the way back.
                if (is_arib_reception_code(code) && captionStatus == 1) {
                    _event_t stop;
                    drtpfevent_initialize(&stop, CAPTION_REQUEST_STOP, 0, 0, 0, 0, 0, 0, 0);
                    send_to(dtv_model_id::Caption, stop);
                }
                set_state(DTV_RECEPTION_ERROR);
            }
            return;
        }
        // The cell has a single receiver field, but a section may have several, so the receivers
        // come from sectionTable. Filter 7 in state 3 goes to the scanner, the download model, the
        // CA-alternative model and the guide, in that order. The state was checked against the
        // column count in table_lookup.
        case Handler::Section: {
            const uint32_t filter = p32(event, 1);
            const uint32_t state = current_state();
            // Filter ids below 2 must be caught because the subtraction is unsigned: 1 - 2 would
            // become a very large row number.
            if (filter < 2 || filter - 2 >= kDtvSectionRows) {
                DTVD_LOG("%s[%d] not found section (%d) table with event (0x%08x/0x%02x)\n",
                         __func__, __LINE__, filter, event.header.type, state);
            } else if (const Fwd* list = g_dtv.sectionTable[filter - 2][state]) {
                for (; *list != Fwd::None; ++list) forward(*list, event);
            }
            fwd = change = false;
            return;
        }
        // Two receivers are needed here, more than a cell can name, so the handler sends to both
        // and clears fwd.
        case Handler::Component:
            send_to(dtv_model_id::Caption, event);
            BrowserAdaptor_SendEvent(&event);
            fwd = change = false;
            return;
        case Handler::EpgUpdate:
            View_SendEvent(&event);
            send_to(dtv_model_id::Reservation, event);
            fwd = change = false;
            return;
        // Progress value 3 ends the guide update. The state goes to 0 before the view is told, so
        // a request the view sends in answer is judged in state 0.
        case Handler::EpgProgress:
            if (result == 3) set_state(0);
            fwd = true;
            change = false;
            return;
        case Handler::DownloadProgress:
            // Values 1 and 4 end the download state; other values are just shown. As with the
            // guide, the state changes before the view hears of it.
            if (result == 1 || result == 4) set_state(0);
            fwd = true;
            change = false;
            return;
    }
}

// ---- pending select-channel store ----------------------------------------------------------

// A select-channel request is no longer being worked on: re-post the oldest pending one.
// The dispatcher task is the only reader of its own queue, so a post into it while it is full
// would never return; a request that cannot be re-posted is answered instead with the busy
// result, so its requester is never left waiting.
void release_select_busy() {
    Pending& p = g_dtv.pending;
    // Cleared before the re-post, because the re-posted request passes apply_pending again and
    // would otherwise go straight back into its slot.
    p.busy = false;
    _event_t& head = p.slot[p.head];
    if (head.header.type != 0) {
        const int32_t own = gDtvQueue.load();
        const bool posted =
            own > 0 && pmo_msgq_is_full(own) == 0 && drtpfevent_post(own, head) == 0;
        if (!posted) {
            DTVD_LOG("M_DTVPLAYER_REQUEST_SELECT_CHANNEL not re-posted: queue full\n");
            deliver(reply_form(head, DRTPF_ERR_BUSY));
        }
        // The slot is emptied whether the request was posted or answered, and head moves to the
        // other slot, which holds the next oldest request if there is one.
        head = _event_t{};
        p.head ^= 1;
    }
}

// Step 1. False when the event is kept pending (processing ends).
bool apply_pending(const _event_t& event) {
    Pending& p = g_dtv.pending;
    // The mark is released before the reply itself is routed. That order is harmless to the
    // requesters: the re-posted request waits in the queue until this call has finished with the
    // reply.
    if (event.header.type == M_DTVPLAYER_REPLY_SELECT_CHANNEL) {
        release_select_busy();
        return true;
    }
    if (event.header.type != M_DTVPLAYER_REQUEST_SELECT_CHANNEL) return true;
    // The first request passes on to the routing and marks the player as busy. It is not stored,
    // so the slots hold just the requests that came after it.
    if (!p.busy) {
        p.busy = true;
        return true;
    }
    const uint32_t kind = p32(event, 0);
    const int target = (kind == 0 || kind == 9) ? 1 : 0;
    // Drops from the oldest on until the wanted slot is free, so requests stay in order. With A
    // oldest and B newer, a new request for A drops A alone and then waits behind B; a new request
    // for B drops A and B both. Two rounds are enough, as head changes slot each time.
    while (p.slot[target].header.type != 0) {
        // Supersede the oldest pending request: its requester gets a reply with all zeros.
        _event_t superseded = p.slot[p.head];
        superseded.header.type = drtpfevent_reply_type(superseded.header.type);
        for (uint64_t& v : superseded.params) v = 0;
        deliver(superseded);
        p.slot[p.head] = _event_t{};
        p.head ^= 1;
    }
    p.slot[target] = event;
    DTVD_LOG("M_DTVPLAYER_REQUEST_SELECT_CHANNEL is pending\n");
    // If the other slot is empty, the new request is the oldest one and head must point to it.
    // Otherwise the other request came earlier and head stays where it is.
    if (p.slot[target ^ 1].header.type == 0) p.head = target;
    return false;
}

// Step 2. True when the event is done with.
bool direct_routes(const _event_t& event) {
    const uint32_t type = event.header.type;
    const uint32_t kind = drtpfevent_kind(type);
    // For a request the side is taken from bits 16 to 19 of the type, for a reply from bits 20 to
    // 23. Both tests come before the table, so traffic for the view is not refused because of the
    // state.
    if (kind == kEventKindRequest && ((type >> 16) & 0xF) == kEventSideView) {
        View_SendEvent(&event);
        return true;
    }
    if (kind == kEventKindReply && ((type >> 20) & 0xF) == kEventSideView) {
        deliver(event);
        return true;
    }
    // Notification commands from 0x80 on have no cell in the table. Two of them have a receiver
    // here; the others end without effect.
    if (kind == kEventKindNotify && drtpfevent_command(type) >= 0x80) {
        if (type == M_NOTIFY_CHECK_FREQUENCY_LIST_UPDATE_TIME) send_to(dtv_model_id::Download, event);
        else if (type == M_NOTIFY_INPUT_SOURCE_CHANGED) send_to(dtv_model_id::Epg, event);
        return true;
    }
    // The view gets a new event with its own type and zero parameters, the reservation model the
    // original one. Returning false lets the table route the original as well.
    if (type == M_NOTIFY_DATE_UPDATED) {
        _event_t forRec;
        drtpfevent_initialize(&forRec, NOTIFY_DATE_UPDATED_FOR_REC, 0, 0, 0, 0, 0, 0, 0);
        View_SendEvent(&forRec);
        send_to(dtv_model_id::Reservation, event);
        return false;
    }
    if (type == M_NOTIFY_MAIL_RECEIVED) {
        View_SendEvent(&event);
        return true;
    }
    // With parameter 0 equal to 0 the notice reaches the view in every state; other values go on
    // to the table and depend on the state.
    if (type == M_NOTIFY_ANTENNA_UPDATE_STATUS) {
        if (p32(event, 0) != 0) return false;
        View_SendEvent(&event);
        return true;
    }
    if (drtpfevent_module(type) >= 0x80) {
        View_SendEvent(&event);
        return true;
    }
    return false;
}

// A notification that carries a demux record is dropped in most states: the record goes back
// to the demux through the model that would have read it, which keeps the order of give-backs.
void give_back_dropped(const _event_t& event) {
    dtv_model_id owner;
    if (event.header.type == NOTIFY_DEMUX_UPDATE_PES) owner = dtv_model_id::Caption;
    else if (event.header.type == NOTIFY_DEMUX_RECEIVE_SECTION) owner = dtv_model_id::Section;
    else return;
    // Without a registered owner or a give_back callback nothing is returned. Events of other
    // types have already left above.
    const dtv_model_entry_t m = model_entry(owner);
    if (m.give_back != nullptr) m.give_back(&event);
}

// The no-table rule of step 3.
void no_table(const _event_t& event, uint32_t state) {
    const uint32_t kind = drtpfevent_kind(event.header.type);
    // A reply is still delivered when its module has no table in this state, so a requester gets
    // its answer even if the state has changed since it asked.
    if (kind == kEventKindReply) {
        deliver(event);
    } else if (kind == kEventKindRequest) {
        _event_t reply = reply_form(event, DRTPF_ERR_WRONG_STATE);
        reply.params[1] = 0;
        // Clears the low 32 bits of parameter 2 and keeps the upper half as the requester sent it.
        reply.params[2] &= ~uint64_t(0xFFFFFFFFu);
        deliver(reply);
        // The live player never sees this request, so no reply of its own will clear the mark.
        if (event.header.type == M_DTVPLAYER_REQUEST_SELECT_CHANNEL) release_select_busy();
    } else {
        DTVD_LOG("%s[%d] not found 2nd table with notify event (0x%08x/0x%02x) IGNORE\n", __func__,
                 __LINE__, event.header.type, state);
        give_back_dropped(event);
    }
}

// Finds the cell for the event, lets its handler act, then applies the forward and the next state
// that the handler left in force.
void table_lookup(const _event_t& event) {
    const uint32_t type = event.header.type;
    const uint32_t module = drtpfevent_module(type);
    const uint32_t state = current_state();
    // The two range checks must come first, since they protect the array access in the third test.
    if (module >= kDtvModuleRows || state >= kDtvStateColumns ||
        g_dtv.table[module][state].empty()) {
        no_table(event, state);
        return;
    }
    const std::vector<Cell>& cells = g_dtv.table[module][state];
    const uint32_t kind = drtpfevent_kind(type);
    const uint32_t command = drtpfevent_command(type);
    const Cell* cell = nullptr;
    if (kind == kEventKindReply || kind == kEventKindRequest) {
        // Requests use even cells and replies odd ones. A module with five commands has 10 cells:
        // the reply of command 1 is cell 3, and command 5 would be cell 10, which is past the end.
        const uint32_t index = command * 2 + (kind == kEventKindReply ? 1 : 0);
        // A command beyond the module's table is treated as a module without one.
        if (index >= cells.size()) {
            no_table(event, state);
            return;
        }
        cell = &cells[index];
    } else if (module == 0 && command >= kNotifyCells) {
        DTVD_ERR("invalid notify event id 0x%04x\n", command);
        cell = &kDummyCell;
    } else if (command >= cells.size()) {
        no_table(event, state);  // a notification beyond a module's table is dropped
        return;
    } else {
        cell = &cells[command];
    }
    // Without a handler the cell's forward and next both apply. With one, these are the starting
    // values it may change.
    bool fwd = false, change = true;
    if (cell->handler != Handler::None) run_handler(cell->handler, event, fwd, change);
    else fwd = true;
    // The second branch is for a notification whose cell names neither a handler nor a receiver.
    // Nobody will read its demux record, so it is returned here.
    if (fwd && cell->forward != Fwd::None) forward(cell->forward, event);
    else if (cell->handler == Handler::None && kind == kEventKindNotify) give_back_dropped(event);
    // The state changes after the event has been passed on. A reply posted to this queue in the
    // meantime is read by this same task afterwards, and so finds the new state already set.
    if (change && cell->next != kDtvKeepState) set_state(cell->next);
}

// Runs before the tasks exist. All tables are cleared first, so calling it again gives the same
// result.
void build_tables() {
    for (uint32_t m = 0; m < kDtvModuleRows; ++m) {
        const uint32_t size = m == 0 ? kNotifyCells : kCommandCount[m] * 2;
        for (uint32_t s = 0; s < kDtvStateColumns; ++s) {
            g_dtv.table[m][s].clear();
            // The test for s below 32 avoids shifting a 32-bit value by 32 or more, which is
            // undefined in C++; a higher column gets no table.
            if ((kTableStates[m] & (s < 32 ? st(s) : 0)) != 0 && size != 0)
                g_dtv.table[m][s].assign(size, Cell{});
        }
    }
    for (const Rule& r : kRules) {
        // Must match the cell index in table_lookup: the command itself for notifications, command
        // * 2 for requests and command * 2 + 1 for replies.
        const uint32_t index = r.kind == Kind::Ntf ? r.command
                                                   : r.command * 2u + (r.kind == Kind::Rep ? 1u : 0u);
        for (uint32_t s = 0; s < kDtvStates; ++s) {
            if ((r.states & st(s)) == 0) continue;
            std::vector<Cell>& cells = g_dtv.table[r.module][s];
            // In a state without a table the vector is empty, so the size test skips the rule
            // there. Later rules overwrite earlier ones: the scan start reply is first set to a
            // plain answer in states 0 and 2 to 7, then state 5 gets ReplyStateCrit. A start reply
            // arriving in state 7 is thus delivered without disturbing the stop.
            if (index < cells.size()) cells[index] = Cell{r.forward, r.handler, r.next};
        }
    }
    for (auto& row : g_dtv.sectionTable)
        for (auto& entry : row) entry = nullptr;
    for (const SectionRule& r : kSectionRules)
        for (uint32_t f = r.firstFilter; f <= r.lastFilter; ++f)
            for (uint32_t s = 0; s < kDtvStates; ++s)
                if ((r.states & st(s)) != 0) g_dtv.sectionTable[f - 2][s] = section_list(r.list);
}

// ---- tasks -------------------------------------------------------------------------------

void dispatcher_task(_pmo_taskinfo_t* task) {
    const int32_t queue = static_cast<int32_t>(task->args[0]);
    while (!g_dtv.stop.load()) {
        // State 0 means the task is held. It waits and then starts the loop again, which tests
        // stop before the next read.
        if (task->state.load() == 0) {
            pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
            continue;
        }
        _event_t event;
        if (pmo_msgq_read(queue, &event) != 0) continue;
        // The event that ended the read may be the zero event posted on stopping, which must not
        // be routed.
        if (g_dtv.stop.load()) break;
        dtv_dispatcher_handle_event(event);
    }
}

// Section notices on this queue skip the state tables: they reach the section manager in any
// state, whereas the main table forwards them only in the states named by its rule. Events of
// other types are logged and dropped.
void dispatcher_sub_task(_pmo_taskinfo_t* task) {
    const int32_t queue = static_cast<int32_t>(task->args[0]);
    while (!g_dtv.stop.load()) {
        if (task->state.load() == 0) {
            pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
            continue;
        }
        _event_t event;
        if (pmo_msgq_read(queue, &event) != 0) continue;
        if (g_dtv.stop.load()) break;
        if (model_log_on(kModelLogDtvDispatcher, kModelLogTrace))
            model_log_trace_event("DtvDispatcher_sub", event);
        if (event.header.type == NOTIFY_DEMUX_RECEIVE_SECTION) {
            pass_section(event);
        } else {
            DTVD_LOG("invalid event to sub task %08x\n", event.header.type);
        }
    }
}

// The lifecycle orders.
constexpr dtv_model_id kInitializeOrder[] = {
    dtv_model_id::Demux, dtv_model_id::Section, dtv_model_id::DtvScanner, dtv_model_id::DtvPlayer,
    dtv_model_id::Tuner, dtv_model_id::Epg, dtv_model_id::Caption, dtv_model_id::Download,
    dtv_model_id::DateTime, dtv_model_id::Communication, dtv_model_id::ParentalControl,
    dtv_model_id::CaAlternative, dtv_model_id::Reservation, dtv_model_id::Antenna,
    dtv_model_id::Board};
// The player is spawned before the scanner and communication comes last. The stop call walks this
// array backwards, so a change here also changes the order of stopping. A new model must be added
// to all three arrays, or its lifecycle callbacks are not called.
constexpr dtv_model_id kSpawnOrder[] = {
    dtv_model_id::Demux, dtv_model_id::Section, dtv_model_id::DtvPlayer, dtv_model_id::DtvScanner,
    dtv_model_id::Tuner, dtv_model_id::Epg, dtv_model_id::Caption, dtv_model_id::Download,
    dtv_model_id::DateTime, dtv_model_id::ParentalControl, dtv_model_id::CaAlternative,
    dtv_model_id::Reservation, dtv_model_id::Antenna, dtv_model_id::Board,
    dtv_model_id::Communication};
// Serves both finalize and clear.
constexpr dtv_model_id kFinalizeOrder[] = {
    dtv_model_id::Demux, dtv_model_id::Section, dtv_model_id::DtvPlayer, dtv_model_id::DtvScanner,
    dtv_model_id::Tuner, dtv_model_id::Epg, dtv_model_id::Caption, dtv_model_id::Download,
    dtv_model_id::DateTime, dtv_model_id::Communication, dtv_model_id::ParentalControl,
    dtv_model_id::CaAlternative, dtv_model_id::Reservation, dtv_model_id::Antenna,
    dtv_model_id::Board};

}  // namespace

// Replaces an earlier entry of the same id; an id out of range is ignored. Events find a model as
// soon as it is registered, but its initialize and spawn callbacks run only if it is registered
// before those steps.
void DtvDispatcher_RegisterModel(dtv_model_id id, const dtv_model_entry_t& entry) {
    if (id >= dtv_model_id::Count) return;
    std::lock_guard<std::mutex> lk(g_models_mu);
    g_models[static_cast<size_t>(id)] = entry;
}

// Afterwards a request for one of these models is answered like one for a model that does not run.
void DtvDispatcher_ResetModels() {
    std::lock_guard<std::mutex> lk(g_models_mu);
    for (dtv_model_entry_t& m : g_models) m = dtv_model_entry_t{};
}

// The three steps must keep this order. The pending store sees select-channel traffic first, so
// that a reply clears the busy mark whatever the routing then does with it. A call from outside
// must not overlap with the running task, as pending has no lock.
void dtv_dispatcher_handle_event(const _event_t& event) {
    if (model_log_on(kModelLogDtvDispatcher, kModelLogTrace))
        model_log_trace_event("DtvDispatcher", event);
    if (!apply_pending(event)) return;
    if (direct_routes(event)) return;
    table_lookup(event);
}

uint32_t DRTPF_Model_DtvDispatcher_Initialize() {
    build_tables();
    {
        std::lock_guard<std::mutex> lk(g_dtv.mutex);
        g_dtv.state = g_dtv.history = 0;
    }
    g_dtv.pending = Pending{};
    // Reset so that tasks spawned after an earlier stop do not end at once.
    g_dtv.stop = false;
    g_dtv.mainTask = g_dtv.subTask = -1;
    const int32_t main = pmo_msgq_create(kModelEventSize, kDtvQueueSlots, kDtvQueueName);
    const int32_t sub = pmo_msgq_create(kModelEventSize, kDtvSubQueueSlots, kDtvSubQueueName);
    // 0 stands for a missing queue; spawning and the posting helpers test for it.
    gDtvQueue = main > 0 ? main : 0;
    gDtvSubQueue = sub > 0 ? sub : 0;
    if (main <= 0 || sub <= 0) return DRTPF_ERR_NO_MEMORY;
    // The models come after the queues, so a model can already post into them while it
    // initialises. If a queue could not be created, no model is initialised.
    for (dtv_model_id id : kInitializeOrder) {
        const dtv_model_entry_t m = model_entry(id);
        if (m.initialize != nullptr) m.initialize();
    }
    return 0;
}

// Needs a successful initialize first. The two dispatcher tasks are created before the models
// start, so there is a reader for what the models post.
uint32_t DRTPF_Model_DtvDispatcher_Spawn() {
    if (gDtvQueue.load() <= 0 || gDtvSubQueue.load() <= 0) return DRTPF_ERR_WRONG_STATE;
    g_dtv.mainTask = pmo_task_create("DtvDispatcher", dispatcher_task, 1, 0, 1024,
                                     static_cast<uintptr_t>(gDtvQueue.load()));
    g_dtv.subTask = pmo_task_create("DtvDispatcherSub", dispatcher_sub_task, 1, 0, 1024,
                                    static_cast<uintptr_t>(gDtvSubQueue.load()));
    for (dtv_model_id id : kSpawnOrder) {
        const dtv_model_entry_t m = model_entry(id);
        if (m.spawn != nullptr) m.spawn();
    }
    // Only the two dispatcher tasks decide the result; what the models' spawn callbacks return is
    // not looked at.
    return (g_dtv.mainTask < 0 || g_dtv.subTask < 0) ? DRTPF_ERR_NO_MEMORY : 0;
}

// Calls the models' finalize callbacks and leaves the dispatcher's own queues, tasks and state as
// they are.
uint32_t DRTPF_Model_DtvDispatcher_Finalize() {
    for (dtv_model_id id : kFinalizeOrder) {
        const dtv_model_entry_t m = model_entry(id);
        if (m.finalize != nullptr) m.finalize();
    }
    return 0;
}

// Clears the models only; the dispatcher's state, history and pending requests stay.
uint32_t DRTPF_Model_DtvDispatcher_Clear() {
    for (dtv_model_id id : kFinalizeOrder) {
        const dtv_model_entry_t m = model_entry(id);
        if (m.clear != nullptr) m.clear();
    }
    return 0;
}

uint32_t DRTPF_Model_DtvDispatcher_GetSizeOfBuffer() { return 0; }

void DRTPF_Model_DtvDispatcher_Stop() {
    // The models first: they may still post into the dispatcher's queues.
    for (auto it = std::rbegin(kSpawnOrder); it != std::rend(kSpawnOrder); ++it) {
        const dtv_model_entry_t m = model_entry(*it);
        if (m.stop != nullptr) m.stop();
    }
    // Set before the wake events are posted. A task woken earlier would find stop still false,
    // handle the zero event and block in the next read, and the join would not return.
    g_dtv.stop = true;
    const _event_t wake{};
    if (g_dtv.mainTask >= 0) {
        drtpfevent_post_wake(gDtvQueue.load(), wake);
        pmo_task_join(g_dtv.mainTask);
    }
    if (g_dtv.subTask >= 0) {
        drtpfevent_post_wake(gDtvSubQueue.load(), wake);
        pmo_task_join(g_dtv.subTask);
    }
    // The ids are reset so that a second stop does not join the same tasks again.
    g_dtv.mainTask = g_dtv.subTask = -1;
}

uint32_t DRTPF_Model_DtvDispatcher_GetState(uint32_t* state) {
    std::lock_guard<std::mutex> lk(g_dtv.mutex);
    // A null pointer is accepted and just leaves nothing written.
    if (state != nullptr) *state = g_dtv.state;
    return 0;
}

// Returns 0 even when there is no event or no queue, so a caller cannot tell from the result
// whether the event was posted.
uint32_t View_SendEvent(const _event_t* event) {
    if (event == nullptr || gModelQueue.load() <= 0) return 0;
    drtpfevent_post(gModelQueue.load(), *event);
    return 0;
}

// For these three receivers a request is answered with result 0 through the dispatcher's queue,
// and a notification is dropped.
uint32_t BrowserAdaptor_SendEvent(const _event_t* event) { return answer_for_absent_model(event); }
uint32_t Bml_SendEvent(const _event_t* event) { return answer_for_absent_model(event); }
uint32_t Modem_SendEvent(const _event_t* event) { return answer_for_absent_model(event); }

// Sets state and history directly, without the bookkeeping of set_state, and empties the pending
// store. The dispatcher task must not be running, since pending is written without a lock the task
// would respect.
void dtv_dispatcher_set_state_for_test(uint32_t state, uint32_t history) {
    std::lock_guard<std::mutex> lk(g_dtv.mutex);
    g_dtv.state = state;
    g_dtv.history = history;
    g_dtv.pending = Pending{};
}

uint32_t dtv_dispatcher_history() {
    std::lock_guard<std::mutex> lk(g_dtv.mutex);
    return g_dtv.history;
}

// The range checks stand before the array access, so any numbers may be passed.
bool dtv_dispatcher_has_table(uint32_t module, uint32_t state) {
    return module < kDtvModuleRows && state < kDtvStateColumns && !g_dtv.table[module][state].empty();
}

// Copies the store without a lock, so it gives a consistent picture only while no event is being
// handled. A type of 0 means that the slot is empty.
dtv_pending_view_t dtv_dispatcher_pending() {
    const Pending& p = g_dtv.pending;
    return {p.busy, p.slot[0].header.type, p.slot[1].header.type, p.slot[0].params[0],
            p.slot[1].params[0]};
}
