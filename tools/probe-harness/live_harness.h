// The live reception harness of the probes and tests that drive the tuner server's models
// outside a tuner-server process: instance 0's start-up sequence runs the model dispatcher and
// the DTV dispatcher with the tuner and communication managers, still capture, the Io model
// and, when asked, the recorder here (models
// registered in the start-up's table, initialised and spawned in its fixed orders), over the
// device layer's link to a driver proxy (in this process, or a separately running
// UsbOstraDriver reached through connect_driver), while fakes read the queues of models not built yet (system model,
// recorder, media-server back end), answering their requests with success. The system model's
// input sources are the harness's own. A test-only observer on the model dispatcher hands every
// event it routes to the harness's listener.
//
// One harness per process; start() needs an initialised runtime and stop() must come before
// the runtime is reset.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tuner-server/events/model_event.h"

namespace quarn::probe {

// {"event": catalogue name, "type": integer, "p": [five integers]}
std::string event_json(const _event_t& event);
// The body of a JSON string holding `text` (UTF-8): quotes and backslashes escaped, control
// characters as \u00XX.
std::string json_escape(const std::string& text);

class LiveHarness {
   public:
    using Listener = std::function<void(const _event_t& event)>;
    LiveHarness() = default;
    LiveHarness(const LiveHarness&) = delete;
    LiveHarness& operator=(const LiveHarness&) = delete;
    ~LiveHarness() { stop(); }

    struct Options {
        // The recorder model runs in the harness (in place of its fake); with no system model
        // here, the harness gives it the date notice after which instance 0 loads its lists.
        bool recorder = false;
        // With the recorder: the device recorder runs too, as in the server, so a recording
        // follows its service's TOT and EIT (and the TOT observer tunes for its date).
        bool recording = false;
    };
    // Starts the models and the fakes and releases the runtime's held tasks; `listener` hears
    // every event the model dispatcher routes and every event on the harness's own queue,
    // from the tasks that see them. False with *error.
    bool start(Listener listener, std::string* error);
    bool start(Listener listener, std::string* error, const Options& options);
    // The same with the whole reception: the device layer's demux and filters, the demux and
    // section managers, the channel lists and the live player join the DTV dispatcher.
    bool start_reception(Listener listener, std::string* error);
    bool start_reception(Listener listener, std::string* error, const Options& options);
    void stop();

    // Before start: also run the demux, the section manager and the channel scanner with its
    // lists (scans and their section filters).
    void set_with_scanner(bool on) { with_scanner_ = on; }
    // The queue that receives the replies to the harness's own requests.
    int32_t queue() const { return queue_; }
    // The system model's current input source (1 terrestrial, 2 BS, 3 CS) as the models read it.
    static void set_input_source(uint8_t source);
    // Selects an input as the system model does: M_IO_REQUEST_SELECT_INPUT_SOURCE to the Io
    // model, answered within ms; the reply's p1 (the input in force) becomes the system model's
    // input source. False without a reply; *reply holds it otherwise.
    bool select_input(uint8_t source, _event_t* reply, int ms);
    // The next event of that type on the harness's queue within ms (events of other types on
    // it are dropped after the listener heard them).
    bool wait_reply(uint32_t type, _event_t* out, int ms);

   private:
    bool start_models(Listener listener, std::string* error, bool reception, const Options& options);
    void run_fake(int32_t queue);
    void run_own();

    Listener listener_;
    bool with_scanner_ = false;
    int32_t queue_ = 0;
    std::atomic<bool> stop_{true};
    bool reception_ = false;
    bool recorder_device_ = false;  // the harness started the device recorder
    std::vector<std::thread> threads_;
    std::mutex mu_;
    std::vector<_event_t> replies_;
};

}  // namespace quarn::probe
