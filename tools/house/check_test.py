#!/usr/bin/env python3
"""The house check against small trees: each case plants one fault (or none) and expects the
check to name it (or pass)."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check")

DW_STANDIN = ("// stands in for: disc-writer/udf/front-end/od_file_system.cpp\n"
              "// The file-system front end.\n"
              "int CreateODFSInstance() { return -1; }\n")
STANDIN = ("// stands in for: tuner-server/models/core/pref_block.cpp\n"
           "// The preference block.\n"
           "int pref_get() { return 0; }\n")


def run_check(root, build=None):
    cmd = [sys.executable, CHECK, "--source", root]
    if build:
        cmd += ["--build", build]
    out = subprocess.run(cmd, capture_output=True, text=True)
    return out.returncode, out.stdout


# Files that keep the floors: (path, the headers it includes).
KEPT = [
    ("tuner-server/events/model_event.cpp", ["tuner-server/runtime/core/pmo.h", "logging/scrivel.h"]),
    ("tuner-server/entry/start_options.cpp", ["tuner-server/events/model_event.h"]),
    ("tuner-server/proxy/p2p_connection.cpp", ["tuner-server/entry/start_options.h",
                                                "tuner-server/events/pd_pref_access.h"]),
    ("tuner-server/broadcast/psi/psi_analyze.cpp", ["tuner-server/runtime/core/pmo.h"]),
    ("tuner-server/device/demux/thumbnail.cpp", ["tuner-server/broadcast/psi/psi_analyze.h",
                                                  "tuner-server/proxy/proxy_records.h",
                                                  "tv-app/decoders/h264/hp/dec.h"]),
    ("tuner-server/broadcast/demux/demux.cpp", ["tuner-server/device/av/pd_av.h",
                                                 "platform/broadcast/crc.h"]),
    ("tuner-server/models/core/system_model.cpp", ["tuner-server/broadcast/section/section.h"]),
    ("tuner-server/models/live/player.cpp", ["tuner-server/models/epg/epg_store.h",
                                              "tuner-server/models/core/pref_block.h"]),
    ("tuner-server/models/epg/epg_store.cpp", ["tuner-server/models/live/player.h"]),
    ("tuner-server/models/recorder/rec.cpp", ["tuner-server/models/live/player.h",
                                               "tuner-server/models/epg/epg_store.h"]),
    ("tuner-server/media-server/cds.cpp", ["tuner-server/models/recorder/rec.h",
                                            "tuner-server/proxy/dms-client/dms_client.h"]),
    ("tuner-server/host/startup.cpp", ["tuner-server/media-server/cds.h", "tuner-server/device/x.h"]),
    ("tuner-server/device/tests/live_test.cpp", ["tools/tsgen/broadcast.h",
                                                  "usb-driver-proxy/driver/app.h"]),
    ("tv-app/decoders/h264/hp/dec.cpp", ["tv-app/stream/base/thread.h", "platform/ipp/dsp.h"]),
    ("tv-app/stream/base/thread.cpp", ["tv-app/decoders/aac/aac.h"]),
    ("tv-app/stream/player.cpp", ["tv-app/stream/base/thread.h", "tv-app/decoders/aac/aac.h"]),
    ("tv-app/network-tuner/transport.cpp", ["tv-app/stream/player.h"]),
    ("tv-app/receiver/engine.cpp", ["tv-app/network-tuner/transport.h"]),
    ("tv-app/receiver-control/control.cpp", ["tv-app/receiver/engine.h"]),
    ("tv-app/remote/tunnel.cpp", ["tv-app/receiver-control/control.h", "tv-app/cloud/account.h"]),
    ("tv-app/cloud/account.cpp", ["tv-app/remote/tunnel.h"]),
    ("tv-app/model/control_model.cpp", ["tv-app/remote/tunnel.h", "tv-app/cloud/account.h"]),
    ("tv-app/shell/app.cpp", ["tv-app/model/control_model.h"]),
    ("tv-app/ui/player/view.cpp", ["tv-app/ui/player/view.h", "tv-app/shell/app.h",
                                   "tv-app/model/control_model.h", "platform/ui/window.h",
                                   "platform/gl/context.h", "platform/audio/sink.h"]),
    ("tv-app/ui/epg/grid.cpp", ["tv-app/ui/epg/grid.h", "tv-app/shell/app.h"]),
    ("disc-writer/base/stream/event.cpp", ["disc-writer/base/odfs/my_lock.h", "platform/foundation/paths.h",
                                           "logging/scrivel.h"]),
    ("disc-writer/audio-codecs/aac.cpp", ["disc-writer/video-transcoder/mvt.h", "disc-writer/base/win32/win32.h"]),
    ("disc-writer/video-transcoder/mvt.cpp", ["disc-writer/audio-codecs/aac.h", "tv-app/decoders/mpeg2/dec.h"]),
    ("disc-writer/drive/medium.cpp", ["disc-writer/audio-codecs/aac.h", "disc-writer/base/odfs/sector_buffer.h"]),
    ("disc-writer/udf/volume.cpp", ["disc-writer/drive/medium.h"]),
    ("disc-writer/bdav/seeker.cpp", ["disc-writer/udf/volume.h", "disc-writer/dvd/ifo.h"]),
    ("disc-writer/dvd/seeker.cpp", ["disc-writer/bdav/seeker.h"]),
    ("disc-writer/move/engine/filter.cpp", ["disc-writer/bdav/seeker.h", "disc-writer/dvd/seeker.h"]),
    ("disc-writer/app/host/main.cpp", ["disc-writer/move/engine/filter.h", "platform/process/supervisor.h"]),
    ("disc-writer/move/engine/tests/filter_test.cpp", ["disc-writer/base/stream/tests/fake_file_system.h",
                                                       "tools/testing/testing.h", "tools/tsgen/broadcast.h"]),
    ("disc-writer/bdav/testing/recording.cpp", ["disc-writer/bdav/source_packetizer.h", "tools/tsgen/broadcast.h",
                                                "tools/testing/testing.h", "platform/tuner-device/ts_stream.h"]),
]

# One planted include per floor rule: (file, the header it includes, what the fault says).
UP = [
    ("logging/x.cpp", "tuner-server/runtime/core/pmo.h", "logging/ includes"),
    ("tuner-server/events/x.cpp", "tuner-server/entry/start_options.h",
     "tuner-server/events/ includes tuner-server/entry/start_options.h, a floor above it"),
    ("tuner-server/entry/x.cpp", "tuner-server/proxy/proxy_client.h", "tuner-server/entry/ includes"),
    ("tuner-server/proxy/x.cpp", "tuner-server/broadcast/psi/psi_analyze.h",
     "tuner-server/proxy/ includes"),
    ("tuner-server/broadcast/psi/x.cpp", "tuner-server/device/services/pd_common.h",
     "tuner-server/broadcast/psi/ includes"),
    ("tuner-server/device/services/x.cpp", "tuner-server/broadcast/section/section.h",
     "tuner-server/device/ includes"),
    ("tuner-server/broadcast/demux/x.cpp", "tuner-server/models/core/pref_block.h",
     "tuner-server/broadcast/ includes"),
    ("tuner-server/models/core/x.cpp", "tuner-server/models/live/player.h",
     "tuner-server/models/core/ includes"),
    ("tuner-server/models/live/x.cpp", "tuner-server/models/recorder/rec.h",
     "tuner-server/models/live/ includes"),
    ("tuner-server/models/epg/x.cpp", "tuner-server/models/recorder/rec.h",
     "tuner-server/models/epg/ includes"),
    ("tuner-server/models/recorder/x.cpp", "tuner-server/media-server/cds.h",
     "tuner-server/models/recorder/ includes"),
    ("tuner-server/media-server/x.cpp", "tuner-server/host/startup.h",
     "tuner-server/media-server/ includes"),
    ("tuner-server/media-server/dms/x.h", "tools/dms-client/dms_client.h",
     "tuner-server/media-server/ includes tools/dms-client/dms_client.h, not on its floor"),
    ("tuner-server/device/demux/x.cpp", "tv-app/stream/player.h", "tuner-server/device/ includes"),
    ("tuner-server/runtime/tests/x.cpp", "tools/tsgen/broadcast.h", "tuner-server/runtime/ includes"),
    ("tv-app/decoders/h264/x.cpp", "tv-app/stream/player.h", "tv-app/decoders/ includes"),
    ("tv-app/stream/base/x.cpp", "tv-app/stream/player.h", "tv-app/stream/base/ includes"),
    ("tv-app/stream/x.cpp", "tv-app/network-tuner/transport.h", "tv-app/stream/ includes"),
    ("tv-app/network-tuner/x.cpp", "tv-app/receiver/engine.h", "tv-app/network-tuner/ includes"),
    ("tv-app/receiver/x.cpp", "tv-app/receiver-control/control.h", "tv-app/receiver/ includes"),
    ("tv-app/receiver-control/x.cpp", "tv-app/remote/tunnel.h", "tv-app/receiver-control/ includes"),
    ("tv-app/remote/x.cpp", "tv-app/model/control_model.h", "tv-app/remote/ includes"),
    ("tv-app/cloud/x.cpp", "tv-app/model/control_model.h", "tv-app/cloud/ includes"),
    ("tv-app/model/x.cpp", "tv-app/shell/app.h", "tv-app/model/ includes"),
    ("tv-app/shell/x.cpp", "tv-app/ui/player/view.h", "tv-app/shell/ includes"),
    ("tv-app/ui/player/x.cpp", "tv-app/ui/epg/grid.h",
     "tv-app/ui/ includes tv-app/ui/epg/grid.h, another room of its floor"),
    ("tv-app/ui/settings/x.cpp", "tv-app/ui/reservations/list.h", "another room of its floor"),
    ("tv-app/receiver/y.cpp", "tuner-server/broadcast/aribtext/arib_text.h",
     "tv-app/receiver/ includes"),
    ("tv-app/model/y.cpp", "tools/testing/testing.h", "tv-app/model/ includes"),
    ("disc-writer/base/odfs/x.cpp", "disc-writer/drive/medium.h",
     "disc-writer/base/ includes disc-writer/drive/medium.h, a floor above it"),
    ("disc-writer/audio-codecs/x.cpp", "disc-writer/drive/medium.h", "disc-writer/audio-codecs/ includes"),
    ("disc-writer/drive/x.cpp", "disc-writer/udf/volume.h", "disc-writer/drive/ includes"),
    ("disc-writer/udf/x.cpp", "disc-writer/bdav/seeker.h", "disc-writer/udf/ includes"),
    ("disc-writer/dvd/x.cpp", "disc-writer/move/engine/filter.h", "disc-writer/dvd/ includes"),
    ("disc-writer/bdav/x.cpp", "disc-writer/move/engine/filter.h", "disc-writer/bdav/ includes"),
    ("disc-writer/move/x.cpp", "disc-writer/app/host/tolva_main.h", "disc-writer/move/ includes"),
    ("disc-writer/move/y.cpp", "tv-app/receiver/engine.h",
     "disc-writer/move/ includes tv-app/receiver/engine.h, not on its floor"),
    ("disc-writer/app/x.cpp", "tuner-server/runtime/core/pmo.h", "disc-writer/app/ includes"),
    ("disc-writer/base/stream/x.cpp", "tools/testing/testing.h", "disc-writer/base/ includes"),
    ("disc-writer/udf/y.cpp", "tools/tsgen/broadcast.h", "disc-writer/udf/ includes"),
]


class HouseCheck(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="house-")
        # A tree that keeps every rule.
        self.write("platform/framing/socket_wrapper.h", "#pragma once\n")
        self.write("platform/framing/tests/framing_test.cpp",
                   '#include "tools/testing/testing.h"\n#include "platform/framing/socket_wrapper.h"\n')
        self.write("tools/testing/testing.h", "#pragma once\n")
        self.write("tuner-server/runtime/core/pmo.h", '#include "platform/framing/socket_wrapper.h"\n')
        self.write("tuner-server/device/services/pd.cpp",
                   '#include "tuner-server/runtime/core/pmo.h"\n#include <vector>\n#include "local.h"\n')
        self.write("tuner-server/host/main.cpp", '#include "tuner-server/host/app.h"\n')
        self.write("tuner-server/standins/pref_block.cpp", STANDIN)
        self.write("disc-writer/standins/od_file_system.cpp", DW_STANDIN)
        # Every floor reaching down, a floor's folders reaching each other, the leaves reached
        # from anywhere, tests reaching the test tools.
        for path, headers in KEPT:
            self.write(path, "".join(f'#include "{h}"\n' for h in headers))
        # Tests of the disc writer may set the locale (to show a conversion does not depend on it).
        self.write("disc-writer/udf/tests/names_test.cpp", 'void f() { setlocale(LC_ALL, "C.UTF-8"); }\n')

    def tearDown(self):
        shutil.rmtree(self.root)

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)

    def test_a_tree_that_keeps_the_rules_passes(self):
        code, out = run_check(self.root)
        self.assertEqual(code, 0, out)

    def test_each_planted_fault_is_named(self):
        cases = [
            ("platform/ipc/a.cpp", '#include "tuner-server/runtime/core/pmo.h"\n', "platform/ includes"),
            ("platform/ipc/b.cpp", '#include "tools/testing/testing.h"\n', "platform/ includes"),
            ("usb-driver-proxy/driver/c.cpp", '#include "tuner-server/runtime/core/pmo.h"\n',
             "usb-driver-proxy/ includes"),
            ("tuner-server/runtime/core/d.cpp", '#include "tuner-server/device/services/pd.h"\n',
             "tuner-server/runtime/ includes"),
            ("tuner-server/runtime/macpd/e.cpp", '#include "tuner-server/events/model_log.h"\n',
             "tuner-server/runtime/ includes"),
            ("tuner-server/runtime/store/f.cpp", '#include "tuner-server/proxy/proxy_client.h"\n',
             "tuner-server/runtime/ includes"),
            ("tuner-server/runtime/tests/g.cpp", '#  include "tuner-server/entry/start_options.h"\n',
             "tuner-server/runtime/ includes"),
            ("tuner-server/runtime/driverlink/h.cpp", '#include "usb-driver-proxy/driver/protocol.h"\n',
             "tuner-server/runtime/ includes"),
            ("tuner-server/runtime/core/i.h", '#include "tuner-server/broadcast/psi/psi.h"\n',
             "tuner-server/runtime/ includes"),
            ("tuner-server/device/live/j.cpp", '#include "tuner-server/host/startup.h"\n', "only tuner-server/host/"),
            ("tuner-server/device/live/k.cpp", "int f() __attribute__((weak));\n", "weak"),
            ("tuner-server/device/tests/l.cpp", "#pragma weak g\n", "weak"),
            ("tuner-server/standins/m.cpp", "// The missing module.\nint m() { return 0; }\n",
             "a stand-in opens with"),
            ("tuner-server/standins/n.cpp", "// stands in for: tuner-server/models/live/n.cpp\nint n;\n",
             "a stand-in opens with"),
            ("tuner-server/models/core/pref_block.cpp", "int pref_get() { return 1; }\n", "delete the stand-in"),
            ("disc-writer/udf/front-end/od_file_system.cpp", "int CreateODFSInstance() { return 0; }\n",
             "disc-writer/standins/od_file_system.cpp: disc-writer/udf/front-end/od_file_system.cpp exists"),
            ("disc-writer/udf/names.cpp", '#include <clocale>\nvoid f() { setlocale(LC_ALL, "ja_JP"); }\n',
             "disc-writer/udf/names.cpp:2: calls setlocale"),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path):
                self.write(path, text)
                code, out = run_check(self.root)
                os.remove(os.path.join(self.root, path))
                self.assertEqual(code, 1, out)
                self.assertIn(path, out)
                self.assertIn(expected, out)

    def test_build_trees_are_not_read(self):
        # A build tree beside the sources: one with its cache file, and one of the scripts'
        # build* folders still being configured (its generated sources before its cache file).
        # Sources below them are the build's, not the tree's.
        text = '#include "tuner-server/host/tests/startup_test.cpp"\n'
        self.write("build-fuzz-check/tuner-server/host/unity/t_0.cpp", text)
        self.write("out/CMakeCache.txt", "")
        self.write("out/tuner-server/host/unity/t_0.cpp", text)
        code, out = run_check(self.root)
        self.assertEqual(code, 0, out)
        # The name alone skips only the root's build folders.
        self.write("tv-app/build-x/tuner-server/host/u.cpp", '#include "tuner-server/host/startup.h"\n')
        code, out = run_check(self.root)
        self.assertEqual(code, 1, out)
        self.assertIn("tv-app/build-x/tuner-server/host/u.cpp", out)

    def test_an_include_up_a_floor_fails_on_every_floor(self):
        for path, header, expected in UP:
            with self.subTest(path=path):
                self.write(path, f'#include "{header}"\n')
                code, out = run_check(self.root)
                os.remove(os.path.join(self.root, path))
                self.assertEqual(code, 1, out)
                self.assertIn(f"{path}:1: ", out)
                self.assertIn(expected, out)
                faults = out.splitlines()[:-1]
                self.assertTrue(all(f.startswith(f"{path}:1: ") for f in faults), out)

    @unittest.skipUnless(shutil.which("g++") and shutil.which("nm"), "needs g++ and nm")
    def test_a_standin_whose_symbols_another_object_defines_fails(self):
        build = os.path.join(self.root, "build")
        self.write("build/CMakeCache.txt", "")
        # The owner was written under another name than the stand-in says.
        self.write("tuner-server/models/core/prefs.cpp", "int pref_get() { return 1; }\n")
        self.write("tuner-server/device/tests/fakes.cpp", "int pref_get() { return 2; }\n")

        def compile_to(src, obj):
            full = os.path.join(build, obj)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            subprocess.run(["g++", "-c", "-o", full, os.path.join(self.root, src)], check=True)

        compile_to("tuner-server/standins/pref_block.cpp",
                   "tuner-server/standins/CMakeFiles/tuner_server_standins.dir/pref_block.cpp.o")
        # A test double of the same function is no fault.
        compile_to("tuner-server/device/tests/fakes.cpp",
                   "tuner-server/device/CMakeFiles/device_test.dir/tests/fakes.cpp.o")
        code, out = run_check(self.root, build)
        self.assertEqual(code, 0, out)
        # Nor is one compiled in a test program's unity batch.
        test_batch = "tuner-server/device/unity/device_test_0.cpp"
        self.write("build/" + test_batch, '#include "tuner-server/device/tests/fakes.cpp"\n')
        test_obj = os.path.join(build, "tuner-server/device/CMakeFiles/device_test.dir/unity/device_test_0.cpp.o")
        os.makedirs(os.path.dirname(test_obj), exist_ok=True)
        subprocess.run(["g++", "-c", "-I", self.root, "-o", test_obj, os.path.join(build, test_batch)], check=True)
        code, out = run_check(self.root, build)
        self.assertEqual(code, 0, out)
        os.remove(test_obj)
        compile_to("tuner-server/models/core/prefs.cpp",
                   "tuner-server/models/core/CMakeFiles/tuner_server_models_core.dir/prefs.cpp.o")
        code, out = run_check(self.root, build)
        self.assertEqual(code, 1, out)
        self.assertIn("tuner-server/standins/pref_block.cpp: defines _Z8pref_getv, which "
                      "tuner-server/models/core/prefs.cpp defines too", out)
        # The owner compiled in a unity batch is an owner as well.
        os.remove(os.path.join(build, "tuner-server/models/core/CMakeFiles/tuner_server_models_core.dir/prefs.cpp.o"))
        batch = "tuner-server/models/core/unity/tuner_server_models_core_0.cpp"
        self.write("build/" + batch, '#include "tuner-server/models/core/prefs.cpp"\n')
        obj = os.path.join(build, "tuner-server/models/core/CMakeFiles/tuner_server_models_core.dir/unity/"
                                  "tuner_server_models_core_0.cpp.o")
        os.makedirs(os.path.dirname(obj), exist_ok=True)
        subprocess.run(["g++", "-c", "-I", self.root, "-o", obj, os.path.join(build, batch)], check=True)
        code, out = run_check(self.root, build)
        self.assertEqual(code, 1, out)
        self.assertIn("defines _Z8pref_getv, which tuner-server/models/core/prefs.cpp defines too", out)
        os.remove(obj)
        compile_to("tuner-server/models/core/prefs.cpp",
                   "tuner-server/models/core/CMakeFiles/tuner_server_models_core.dir/prefs.cpp.o")
        # An object whose source is gone is a leftover, not an owner.
        os.remove(os.path.join(self.root, "tuner-server/models/core/prefs.cpp"))
        code, out = run_check(self.root, build)
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
