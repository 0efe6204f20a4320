"""QuorvixSDK capture and frame functions against virtual boards."""
import threading
import time
import unittest

import QuorvixSDK as q
import QuorvixSim as sim
from support import CFG_KEYS_BUILT, make_cfg

W, H = 640, 480


def open_board(kind="usb2", fmt=q.FORMAT_MODE_RAW, pixel_bytes=2, **props):
    sim.reset()
    board = sim.attach(kind, width=W, height=H, pixel_bytes=pixel_bytes, format=fmt, **props)
    code, handle, _ = q.Py_Quorvix_open(
        make_cfg(u32Width=W, u32Height=H, u8PixelBytes=pixel_bytes, emImageFmtMode=fmt), 0)
    assert code == 0, hex(code)
    return board, handle


def capture_until_available(handle, count, calls=3000):
    """Runs captureImage until count frames wait in the ring; returns the frames completed."""
    completed = 0
    for _ in range(calls):
        result = q.Py_Quorvix_captureImage(handle)
        if result < 0xFF00:
            completed += result
        if q.Py_Quorvix_availableImage(handle) >= count:
            return completed
    raise AssertionError(f"fewer than {count} frames after {calls} captures")


def frame_number(view):
    return int.from_bytes(view[:8], "little")


class CaptureCase(unittest.TestCase):
    def start(self, **kwargs):
        self.board, self.handle = open_board(**kwargs)
        self.addCleanup(sim.reset)
        self.addCleanup(q.Py_Quorvix_close, self.handle)
        self.assertEqual(q.Py_Quorvix_beginCaptureImage(self.handle), 0)
        self.addCleanup(q.Py_Quorvix_endCaptureImage, self.handle)


class Frames(CaptureCase):
    def test_empty_ring(self):
        self.start()
        self.assertEqual(q.Py_Quorvix_readImage(self.handle), (65328, None, None))

    def test_frame_is_a_read_only_view_onto_the_ring_with_its_dictionary(self):
        self.start()
        capture_until_available(self.handle, 1)
        code, data, cfg = q.Py_Quorvix_readImage(self.handle)
        self.assertEqual(code, 0)
        self.assertIsInstance(data, memoryview)
        self.assertTrue(data.readonly)
        self.assertEqual((data.format, data.ndim, len(data)), ("B", 1, W * H * 2))
        with self.assertRaises(TypeError):
            data[0] = 1
        self.assertEqual(list(cfg), CFG_KEYS_BUILT + ["u64Time"])
        self.assertEqual(cfg["u32Size"], W * H * 2)
        self.assertEqual(bytes(data), sim.expected_frame(self.board, frame_number(data)))
        # The frame stays in the ring until del.
        self.assertEqual(q.Py_Quorvix_readImage(self.handle)[1].tobytes()[:8], data.tobytes()[:8])
        self.assertEqual(q.Py_Quorvix_del(self.handle), 0)

    def test_available_counts_frames_not_deleted(self):
        self.start()
        completed = capture_until_available(self.handle, 3)
        self.assertEqual(q.Py_Quorvix_availableImage(self.handle), min(completed, 5))
        self.assertEqual(q.Py_Quorvix_flush(self.handle), 0)
        self.assertEqual(q.Py_Quorvix_availableImage(self.handle), 0)

    def test_view_shows_the_slot_after_del_and_a_copy_keeps_the_frame(self):
        self.start()
        capture_until_available(self.handle, 1)
        _, kept_view, _ = q.Py_Quorvix_readImage(self.handle)
        copy = bytes(kept_view)
        q.Py_Quorvix_del(self.handle)
        for _ in range(6):  # one more frame per slot: the ring comes round to that slot
            capture_until_available(self.handle, 1)
            q.Py_Quorvix_del(self.handle)
        self.assertEqual(copy, sim.expected_frame(self.board, frame_number(copy)))
        self.assertNotEqual(frame_number(kept_view), frame_number(copy))

    def test_force_read_switches_return_none(self):
        self.start()
        self.assertIsNone(q.Py_Quorvix_enableForceRead(self.handle))
        self.assertIsNone(q.Py_Quorvix_disableForceRead(self.handle))


class ViewLength(unittest.TestCase):
    CASES = [
        # (format, pixel bytes, view length)
        (q.FORMAT_MODE_RAW, 1, 307200),
        (q.FORMAT_MODE_RAW, 2, 614400),
        (q.FORMAT_MODE_MON, 1, 307200),
        (q.FORMAT_MODE_YUV, 1, 614400),
        (q.FORMAT_MODE_YUV, 2, 1228800),
        (q.FORMAT_MODE_RGB, 1, 614400),
        (q.FORMAT_MODE_RGB, 2, 1228800),
        (q.FORMAT_MODE_RAW_D, 1, 614400),
        (q.FORMAT_MODE_MON_D, 2, 1228800),
        (q.FORMAT_MODE_JPG, 1, None),  # the frame's u32Size
    ]

    def test_length_per_format(self):
        for fmt, pixel_bytes, length in self.CASES:
            with self.subTest(format=fmt, pixel_bytes=pixel_bytes):
                board, handle = open_board(fmt=fmt, pixel_bytes=pixel_bytes)
                try:
                    self.assertEqual(q.Py_Quorvix_beginCaptureImage(handle), 0)
                    capture_until_available(handle, 1)
                    code, data, cfg = q.Py_Quorvix_readImage(handle)
                    q.Py_Quorvix_endCaptureImage(handle)
                    self.assertEqual(code, 0)
                    self.assertEqual(cfg["emImageFmtMode"], fmt)
                    if length is None:
                        self.assertEqual(len(data), cfg["u32Size"])
                        self.assertEqual(bytes(data[:2]), b"\xff\xd8")
                        self.assertEqual(bytes(data[-2:]), b"\xff\xd9")
                    else:
                        self.assertEqual(len(data), length)
                finally:
                    q.Py_Quorvix_close(handle)
                    sim.reset()


class SingleFrame(unittest.TestCase):
    def setUp(self):
        self.board, self.handle = open_board()

    def tearDown(self):
        q.Py_Quorvix_close(self.handle)
        sim.reset()

    def test_single_frame_has_twelve_keys(self):
        code, data, cfg = q.Py_Quorvix_getSingleFrame(self.handle, 1000)
        self.assertEqual(code, 0)
        self.assertEqual(list(cfg), CFG_KEYS_BUILT)
        self.assertEqual(len(data), W * H * 2)

    def test_time_out(self):
        sim.stall(self.board, 60000)
        self.assertEqual(q.Py_Quorvix_getSingleFrame(self.handle, 50), (0xFF26, None, None))
        started = time.monotonic()
        self.assertEqual(q.Py_Quorvix_getSingleFrame(self.handle), (0xFF26, None, None))
        self.assertGreaterEqual(time.monotonic() - started, 1.4)  # the default 1500 ms

    def test_trigger_functions_return_codes(self):
        self.assertEqual(q.Py_Quorvix_setMode(self.handle, q.EXTERNAL_TRIGGER_MODE), 0)
        self.assertEqual(q.Py_Quorvix_isFrameReady(self.handle) & ~0xFF, 0)
        self.assertEqual(q.Py_Quorvix_softTrigger(self.handle), 0)
        self.assertEqual(q.Py_Quorvix_setMode(self.handle, q.CONTINUOUS_MODE), 0)


class InterpreterLock(unittest.TestCase):
    def test_other_threads_run_while_capture_waits(self):
        board, handle = open_board()
        self.addCleanup(sim.reset)
        self.addCleanup(q.Py_Quorvix_close, handle)
        q.Py_Quorvix_beginCaptureImage(handle)
        self.addCleanup(q.Py_Quorvix_endCaptureImage, handle)
        sim.stall(board, 60000)
        done = threading.Event()

        def capture():
            # Transfers filled before the stall complete at once; the next one blocks
            # until it times out.
            for _ in range(100):
                if q.Py_Quorvix_captureImage(handle) == q.USB_CAMERA_USB_TIMEOUT_ERROR:
                    break
            done.set()

        worker = threading.Thread(target=capture)
        worker.start()
        ticks = 0
        while not done.is_set() and ticks < 1000:
            ticks += 1  # runs only if the worker let go of the interpreter lock
            time.sleep(0.001)
        worker.join()
        self.assertGreater(ticks, 10)


if __name__ == "__main__":
    unittest.main()
