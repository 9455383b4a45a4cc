// Fixture of the sub-microcontroller tests: a fresh runtime and store, a model-dispatcher
// queue to collect what the stack posts, and the stack initialised.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/foundation/paths.h"
#include "tuner-server/device/submicom/submicom.h"
#include "tuner-server/device/tests/submicom_fakes.h"
#include "tuner-server/device/submicom/submicom_internal.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

class Submicom : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(pmo_libinit(), 0);
        SubmicomManagerResetState();
        submicom_fakes::reset();
        gModelQueue = pmo_msgq_create(kModelEventSize, 200, "ModelDispatcher");
        ASSERT_GT(gModelQueue, 0);
        ASSERT_EQ(DRTPF_Model_Submicom_Initialize(), 0u);
        drain(gModelQueue);
    }
    void TearDown() override {
        DRTPF_Model_Submicom_Stop();
        pmo_runtime_reset();
        SubmicomManagerResetState();
        gModelQueue = 0;
    }

    static std::vector<_event_t> drain(int32_t q) {
        std::vector<_event_t> out;
        _event_t e{};
        while (q > 0 && pmo_msgq_count(q) > 0 && pmo_msgq_read(q, &e) == 0) out.push_back(e);
        return out;
    }
    static std::vector<_event_t> model_events() { return drain(gModelQueue); }
    static std::vector<_event_t> down_events() { return drain(submicomQueue); }
    static std::vector<SubmicomComMsg_t> link_requests() {
        std::vector<SubmicomComMsg_t> out;
        SubmicomComMsg_t m{};
        int32_t q = submicom::g_com_queue.load();
        while (pmo_msgq_count(q) > 0 && pmo_msgq_read(q, &m) == 0) out.push_back(m);
        return out;
    }
    static std::vector<_event_t> of_type(const std::vector<_event_t>& v, uint32_t type) {
        std::vector<_event_t> out;
        for (const auto& e : v)
            if (e.header.type == type) out.push_back(e);
        return out;
    }

    // An up message of a packet: kind, command, data values (each sent with bit 7), ETX.
    static std::vector<uint8_t> up(uint8_t kind, uint8_t cmd, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> m(kSubmicomUpMsgSize, 0);
        m[0] = kind;
        m[1] = cmd;
        size_t i = 2;
        for (uint8_t d : data) m[i++] = uint8_t(d | 0x80);
        m[i] = 0x03;
        return m;
    }
    // A status packet (36 bytes) with message bytes 2..35 given by index.
    static std::vector<uint8_t> status(std::initializer_list<std::pair<int, uint8_t>> set = {}) {
        std::vector<uint8_t> d(34, 0);
        for (auto [at, v] : set) d[size_t(at - 2)] = v;
        return up(0, 0x60, d);
    }
    static void feed(const std::vector<uint8_t>& m) { SubmicomEvtUpHandle(m.data()); }

    static void write_store(const char* name, const std::string& text) {
        std::string dir = quarn::paths::join(quarn::paths::store_root(), name);
        quarn::paths::make_dirs(dir.substr(0, dir.rfind('/')));
        int32_t h = pmo_mtd_file_open(name, PMO_MTD_FILE_WRITE);
        ASSERT_GE(h, 0) << name;
        ASSERT_EQ(pmo_mtd_file_write(h, text.data(), uint32_t(text.size())), int32_t(text.size()));
        pmo_mtd_file_close(h);
    }
};
