"""Lifetimes the Python side must get right whatever the caller does: frame views that
outlive close, arguments whose conversion closes the camera, control records dropped by
the caller, handles dropped without close, and controls that run long. Run also against
an AddressSanitizer build of the modules, where a read of freed memory fails the test."""
import collections.abc
import ctypes
import gc
import threading
import time
import unittest

import QuorvixSDK as q
import QuorvixSim as sim
from support import ControlRecord, make_cfg, unopened_handle

W, H = 640, 480  # 600 KiB frames: their buffers are given back to the system when freed
BOARD_LOGIC, CLOSED_BY_HOST = 0x46, 0x0F  # close writes 0x0F to board-logic register 1


def open_board():
    sim.reset()
    board = sim.attach("usb2", width=W, height=H, pixel_bytes=2)
    code, handle, _ = q.Py_Quorvix_open(make_cfg(u32Width=W, u32Height=H), 0)
    assert code == 0, hex(code)
    return board, handle


def read_one_frame(handle):
    q.Py_Quorvix_beginCaptureImage(handle)
    while q.Py_Quorvix_availableImage(handle) < 1:
        q.Py_Quorvix_captureImage(handle)
    code, data, frame = q.Py_Quorvix_readImage(handle)
    assert code == 0, hex(code)
    return data


def closed_by_host(board):
    return sim.i2c_read(board, BOARD_LOGIC, 1) == CLOSED_BY_HOST


def records_for(*controls):
    """An array of (name, min, max, script) records, and a ctypes pointer to its first."""
    records = (ControlRecord * len(controls))()
    for record, (name, low, high, script) in zip(records, controls):
        record.func_name, record.min, record.max, record.script = name, low, high, script
    return ctypes.cast(records, ctypes.POINTER(ControlRecord))


class FrameViews(unittest.TestCase):
    def setUp(self):
        self.addCleanup(sim.reset)
        self.board, self.handle = open_board()

    def test_views_keep_the_ring_until_the_last_one_goes(self):
        data = read_one_frame(self.handle)
        expected = sim.expected_frame(self.board, int.from_bytes(data[:8], "little"))
        part = data[1000:2000]
        again = memoryview(data.obj)
        self.assertEqual(q.Py_Quorvix_close(self.handle), 0)
        self.assertEqual(sim.status(self.board)["streaming"], False, "capture stops at close")
        self.assertEqual(bytes(data), expected)
        self.assertEqual(bytes(part), expected[1000:2000])
        del data
        gc.collect()
        self.assertEqual(bytes(again[:8]), expected[:8])
        self.assertFalse(closed_by_host(self.board))
        part.release()
        del again
        self.assertTrue(closed_by_host(self.board), "the last view closed the camera")
        with self.assertRaisesRegex(ValueError, "closed"):
            q.Py_Quorvix_readImage(self.handle)

    def test_the_view_exporter_cannot_be_made_from_python(self):
        data = read_one_frame(self.handle)
        q.Py_Quorvix_endCaptureImage(self.handle)
        self.assertRaises(TypeError, type(data.obj))
        del data
        self.assertEqual(q.Py_Quorvix_close(self.handle), 0)
        self.assertTrue(closed_by_host(self.board))

    def test_a_dropped_handle_closes_its_camera(self):
        data = read_one_frame(self.handle)
        del self.handle
        gc.collect()
        self.assertEqual(len(bytes(data)), W * H * 2)
        self.assertFalse(closed_by_host(self.board))
        del data
        self.assertTrue(closed_by_host(self.board))
        # A handle whose open failed is closed the same way.
        handle = unopened_handle()
        del handle
        gc.collect()


class Closer:
    """Closes the handle when Python converts it; then acts as value."""
    def __init__(self, handle, value=1):
        self.handle, self.value = handle, value

    def close(self):
        q.Py_Quorvix_close(self.handle)

    def __int__(self):
        self.close()
        return self.value

    __index__ = __int__

    def encode(self, encoding):
        self.close()
        return b"gain"

    @property
    def contents(self):
        self.close()
        return ControlRecord()

    def __bool__(self):
        return True


class ClosingMapping(collections.abc.Mapping):
    def __init__(self, handle):
        self.handle, self.cfg = handle, make_cfg()

    def __getitem__(self, key):
        if key == "u32TransLvl":
            q.Py_Quorvix_close(self.handle)
        return self.cfg[key]

    def __iter__(self):
        return iter(self.cfg)

    def __len__(self):
        return len(self.cfg)


class ArgumentsThatClose(unittest.TestCase):
    def test_the_camera_is_taken_after_the_arguments_are_converted(self):
        calls = {
            "writeSensorReg": lambda h: q.Py_Quorvix_writeSensorReg(h, Closer(h), 1),
            "readSensorReg": lambda h: q.Py_Quorvix_readSensorReg(h, Closer(h)),
            "writeReg_16_32": lambda h: q.Py_Quorvix_writeReg_16_32(h, 0x20, 1, Closer(h)),
            "readReg_8_8": lambda h: q.Py_Quorvix_readReg_8_8(h, 0x20, Closer(h)),
            "setCamCfg": lambda h: q.Py_Quorvix_setCamCfg(h, ClosingMapping(h)),
            "setboardConfig": lambda h: q.Py_Quorvix_setboardConfig(h, Closer(h), 0, 0, 1, [1]),
            "setboardConfig datas": lambda h: q.Py_Quorvix_setboardConfig(h, 1, 0, 0, 1, [Closer(h)]),
            "getboardConfig": lambda h: q.Py_Quorvix_getboardConfig(h, 1, 0, 0, Closer(h, 4)),
            "readUserData": lambda h: q.Py_Quorvix_readUserData(h, 0, Closer(h, 4)),
            "writeUserData": lambda h: q.Py_Quorvix_writeUserData(h, Closer(h), 1, [1]),
            "getSingleFrame": lambda h: q.Py_Quorvix_getSingleFrame(h, Closer(h)),
            "setMode": lambda h: q.Py_Quorvix_setMode(h, Closer(h)),
            "setCtrl name": lambda h: q.Py_Quorvix_setCtrl(h, Closer(h), 1),
            "setCtrl value": lambda h: q.Py_Quorvix_setCtrl(h, "gain", Closer(h)),
            "registerCtrls count": lambda h: q.Py_Quorvix_registerCtrls(h, None, Closer(h, 0)),
            "registerCtrls records": lambda h: q.Py_Quorvix_registerCtrls(h, Closer(h), 1),
        }
        for name, call in calls.items():
            with self.subTest(name):
                handle = unopened_handle()
                with self.assertRaisesRegex(ValueError, "closed"):
                    call(handle)


class ClosingName(bytes):
    """A control name whose destructor closes the camera: it runs inside setCtrl, when the
    binding drops the name after the control has run."""
    def __del__(self):
        q.Py_Quorvix_close(self.handle)


class NameThatClosesWhenDropped:
    def __init__(self, handle):
        self.handle = handle

    def encode(self, encoding):
        name = ClosingName(b"gain")
        name.handle = self.handle
        return name


class CloseFromInsideACall(unittest.TestCase):
    def test_python_code_run_by_a_call_may_close_its_camera(self):
        board, handle = open_board()
        caller = threading.Thread(
            target=lambda: q.Py_Quorvix_setCtrl(handle, NameThatClosesWhenDropped(handle), 1),
            daemon=True)
        caller.start()
        caller.join(timeout=20)
        self.assertFalse(caller.is_alive(), "close waited for the call it was made from")
        self.assertTrue(closed_by_host(board), "the camera is closed once the call has left")
        with self.assertRaisesRegex(ValueError, "closed"):
            q.Py_Quorvix_availableImage(handle)


class ControlRecords(unittest.TestCase):
    def setUp(self):
        self.addCleanup(sim.reset)
        self.board, self.handle = open_board()
        self.addCleanup(q.Py_Quorvix_close, self.handle)

    def test_registered_records_live_as_long_as_the_engine_reads_them(self):
        # Several records and a long script: their memory comes from the system allocator,
        # where a sanitizer sees it freed and reused.
        padding = b"-- " + b"x" * 2000 + b"\n"
        controls = [(b"gain", 0, 10, padding + b"function gain(v) writeReg(0x3012, v) end")]
        controls += [(b"other%d" % i, 0, 1, padding) for i in range(5)]
        self.assertEqual(q.Py_Quorvix_registerCtrls(self.handle, records_for(*controls), 6), 0)
        gc.collect()
        junk = [bytearray(b"\xee" * 1824) for _ in range(200)]  # reuse what was freed
        self.assertEqual(q.Py_Quorvix_setCtrl(self.handle, "gain", 100), 0)
        self.assertEqual(sim.i2c_read(self.board, 0x20, 0x3012), 10, "clamped by its record")
        del junk


class LongControls(unittest.TestCase):
    SPIN = b"for i = 1, 5e7 do end"  # half a second or more

    def setUp(self):
        self.addCleanup(sim.reset)
        self.board, self.handle = open_board()

    def start(self, call):
        """Runs call on a thread; returns the thread and the list that gets its result."""
        started, results = threading.Event(), []

        def work():
            started.set()
            results.append(call())
        worker = threading.Thread(target=work)
        worker.start()
        started.wait()
        return worker, results

    def test_other_threads_run_while_a_script_loads_or_a_control_runs(self):
        self.addCleanup(q.Py_Quorvix_close, self.handle)
        records = records_for((b"spin", 0, 0, b"function spin(v) " + self.SPIN + b" end"),
                              (b"load", 0, 0, self.SPIN))
        calls = {
            "registerCtrls": lambda: q.Py_Quorvix_registerCtrls(self.handle, records, 2),
            "setCtrl": lambda: q.Py_Quorvix_setCtrl(self.handle, "spin", 0),
        }
        for name, call in calls.items():
            with self.subTest(name):
                worker, results = self.start(call)
                ticks = 0
                while not results and ticks < 1000:
                    ticks += 1  # runs only while the worker has let go of the interpreter lock
                    time.sleep(0.01)
                worker.join()
                self.assertEqual(results, [0])
                self.assertGreater(ticks, 10)

    def test_close_waits_for_a_control_in_progress(self):
        script = (b"function slow(v) writeReg(0x3010, 1) " + self.SPIN +
                  b" if writeReg(0x3012, 7) ~= 0 then error('') end end")
        records = records_for((b"slow", 0, 10, script))
        self.assertEqual(q.Py_Quorvix_registerCtrls(self.handle, records, 1), 0)
        worker, results = self.start(lambda: q.Py_Quorvix_setCtrl(self.handle, "slow", 0))
        for _ in range(2000):
            if sim.i2c_read(self.board, 0x20, 0x3010) == 1:
                break  # the control runs
            time.sleep(0.005)
        self.assertEqual(q.Py_Quorvix_close(self.handle), 0)
        self.assertEqual(results, [0], "the control ran to its end before close")
        worker.join()
        self.assertEqual(sim.i2c_read(self.board, 0x20, 0x3012), 7)
        self.assertTrue(closed_by_host(self.board))


class VirtualBoard(unittest.TestCase):
    def test_an_empty_feed_stops_the_boards_own_stream(self):
        self.addCleanup(sim.reset)
        board, handle = open_board()
        self.addCleanup(q.Py_Quorvix_close, handle)
        sim.feed(board, [])
        self.assertEqual(q.Py_Quorvix_beginCaptureImage(handle), 0)
        self.assertEqual(q.Py_Quorvix_captureImage(handle), q.USB_CAMERA_USB_TIMEOUT_ERROR)
        self.assertEqual(sim.status(board)["frames_sent"], 0)


if __name__ == "__main__":
    unittest.main()
