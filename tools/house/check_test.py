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

STANDIN = ("// stands in for: tuner-server/models/core/pref_block.cpp\n"
           "// The preference block.\n"
           "int pref_get() { return 0; }\n")


def run_check(root, build=None):
    cmd = [sys.executable, CHECK, "--source", root]
    if build:
        cmd += ["--build", build]
    out = subprocess.run(cmd, capture_output=True, text=True)
    return out.returncode, out.stdout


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
            ("tuner-server/runtime/macpd/e.cpp", '#include "tuner-server/models/core/model_log.h"\n',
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
        ]
        for path, text, expected in cases:
            with self.subTest(path=path):
                self.write(path, text)
                code, out = run_check(self.root)
                os.remove(os.path.join(self.root, path))
                self.assertEqual(code, 1, out)
                self.assertIn(path, out)
                self.assertIn(expected, out)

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
        compile_to("tuner-server/models/core/prefs.cpp",
                   "tuner-server/models/core/CMakeFiles/tuner_server_models_core.dir/prefs.cpp.o")
        code, out = run_check(self.root, build)
        self.assertEqual(code, 1, out)
        self.assertIn("tuner-server/standins/pref_block.cpp: defines _Z8pref_getv, which "
                      "tuner-server/models/core/prefs.cpp defines too", out)
        # An object whose source is gone is a leftover, not an owner.
        os.remove(os.path.join(self.root, "tuner-server/models/core/prefs.cpp"))
        code, out = run_check(self.root, build)
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
