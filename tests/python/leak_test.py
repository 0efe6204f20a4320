"""No leaks: 100,000 calls of each kind of call, successful and failing, leave the
process's resident memory flat."""
import ctypes
import gc
import os
import unittest

import QuorvixSDK as q
import QuorvixSim as sim
from support import ControlRecord, make_cfg, unopened_handle

CALLS = 100_000
WARM_UP = 5_000
# One leaked object of the smallest size per call would add 3 MiB.
ALLOWED_GROWTH = 1 << 20
PAGE = os.sysconf("SC_PAGE_SIZE")


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE


def swallow(call, exception):
    def run():
        try:
            call()
        except exception:
            pass
    return run


class NoLeak(unittest.TestCase):
    def assertFlat(self, call, calls=CALLS):
        for _ in range(WARM_UP):
            call()
        gc.collect()
        before = resident_bytes()
        for _ in range(calls):
            call()
        gc.collect()
        growth = resident_bytes() - before
        self.assertLess(growth, ALLOWED_GROWTH, f"grew by {growth} bytes")

    def test_failing_calls(self):
        bad_cfg = make_cfg(u16Vid=70000)
        cases = {
            "argument count": swallow(lambda: q.Py_Quorvix_close(), TypeError),
            "keyword": swallow(lambda: q.Py_Quorvix_setMode(None, 1, modus=2), TypeError),
            "conversion": swallow(lambda: q.Py_Quorvix_open(bad_cfg, 0), OverflowError),
            "missing key": swallow(lambda: q.Py_Quorvix_autoopen({}), KeyError),
            "capsule": swallow(lambda: q.Py_Quorvix_readImage(None), ValueError),
            "data byte": swallow(lambda: q.Py_Quorvix_setboardConfig(None, 1, 0, 0, 2, [1, 256]),
                                 OverflowError),
        }
        for name, call in cases.items():
            with self.subTest(name):
                self.assertFlat(call)

    def test_calls_that_reach_a_camera_without_board(self):
        handle = unopened_handle()
        self.addCleanup(q.Py_Quorvix_close, handle)
        cfg = make_cfg()
        # A control that exists, so the engine has nothing to print.
        records = (ControlRecord * 1)()
        records[0].max, records[0].func_name, records[0].script = 10, b"noop", b"function noop(v) end"
        self.assertEqual(q.Py_Quorvix_registerCtrls(handle, ctypes.pointer(records[0]), 1), 0)
        cases = {
            "read empty ring": lambda: q.Py_Quorvix_readImage(handle),
            "register read": lambda: q.Py_Quorvix_readReg_16_16(handle, 0x20, 1),
            "configuration": lambda: q.Py_Quorvix_getSensorCfg(handle),
            "set configuration": lambda: q.Py_Quorvix_setCamCfg(handle, cfg),
            "output buffer": lambda: q.Py_Quorvix_getboardConfig(handle, 1, 0, 0, 64),
            "input buffer": lambda: q.Py_Quorvix_setboardConfig(handle, 1, 0, 0, 8, [1, 2, 3]),
            "user data": lambda: q.Py_Quorvix_readUserData(handle, 0, 16),
            "control": lambda: q.Py_Quorvix_setCtrl(handle, "noop", 5),
            "controls": lambda: q.Py_Quorvix_registerCtrls(handle, None, 0),
            "force read": lambda: q.Py_Quorvix_enableForceRead(handle),
            "scan": q.Py_Quorvix_scan,
        }
        for name, call in cases.items():
            with self.subTest(name):
                self.assertFlat(call)

    def test_open_and_close(self):
        cfg = make_cfg()

        def cycle():
            _, handle, _ = q.Py_Quorvix_open(cfg, 200)
            q.Py_Quorvix_close(handle)
        self.assertFlat(cycle)

    def test_frames(self):
        sim.reset()
        self.addCleanup(sim.reset)
        sim.attach("usb2", width=64, height=48, pixel_bytes=1)
        code, handle, _ = q.Py_Quorvix_open(make_cfg(u32Width=64, u32Height=48, u8PixelBytes=1), 0)
        self.assertEqual(code, 0)
        self.addCleanup(q.Py_Quorvix_close, handle)
        q.Py_Quorvix_beginCaptureImage(handle)
        self.addCleanup(q.Py_Quorvix_endCaptureImage, handle)
        while q.Py_Quorvix_availableImage(handle) < 1:
            q.Py_Quorvix_captureImage(handle)

        def read():
            code, data, frame = q.Py_Quorvix_readImage(handle)
            assert code == 0 and len(data) == 64 * 48
        self.assertFlat(read)

        def read_and_release():
            while q.Py_Quorvix_availableImage(handle) < 1:
                q.Py_Quorvix_captureImage(handle)
            code, data, frame = q.Py_Quorvix_readImage(handle)
            del data, frame
            q.Py_Quorvix_del(handle)
        self.assertFlat(read_and_release)


if __name__ == "__main__":
    unittest.main()
