"""Two and four virtual boards captured at once from Python threads: each stream intact."""
import threading
import time
import unittest

import QuorvixSDK as q
import QuorvixSim as sim
from support import make_cfg

FRAMES_EACH = 60
SIZES = {"usb2": (160, 120, 1), "usb3": (200, 100, 2)}


class Stream:
    def __init__(self, index, kind):
        width, height, pixel_bytes = SIZES[kind]
        self.board = sim.attach(kind, width=width, height=height, pixel_bytes=pixel_bytes)
        self.cfg = make_cfg(u32Width=width, u32Height=height, u8PixelBytes=pixel_bytes,
                            u8PixelBits=8 * pixel_bytes)
        self.index = index
        self.stop = threading.Event()
        self.frames = 0
        self.corrupted = 0
        self.out_of_order = 0
        self.bad_results = []

    def open(self):
        code, self.handle, _ = q.Py_Quorvix_open(self.cfg, self.index)
        assert code == 0, hex(code)
        assert q.Py_Quorvix_beginCaptureImage(self.handle) == 0

    def capture(self):
        while not self.stop.is_set():
            result = q.Py_Quorvix_captureImage(self.handle)
            if result >= 0x100:
                self.bad_results.append(result)

    def read(self):
        previous = -1
        deadline = time.monotonic() + 120
        while self.frames < FRAMES_EACH and time.monotonic() < deadline:
            code, data, _ = q.Py_Quorvix_readImage(self.handle)
            if code != 0:
                time.sleep(0.001)
                continue
            frame = bytes(data)
            del data
            q.Py_Quorvix_del(self.handle)
            number = int.from_bytes(frame[:8], "little")
            if frame != sim.expected_frame(self.board, number):
                self.corrupted += 1
            if number <= previous:
                self.out_of_order += 1
            previous = number
            self.frames += 1
        self.stop.set()

    def close(self):
        q.Py_Quorvix_endCaptureImage(self.handle)
        q.Py_Quorvix_close(self.handle)


class MultiBoard(unittest.TestCase):
    def capture_boards(self, count):
        sim.reset()
        self.addCleanup(sim.reset)
        streams = [Stream(i, "usb2" if i % 2 == 0 else "usb3") for i in range(count)]
        for stream in streams:
            stream.open()
            self.addCleanup(stream.close)
        threads = [threading.Thread(target=work) for s in streams for work in (s.capture, s.read)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for stream in streams:
            with self.subTest(board=stream.index):
                self.assertGreaterEqual(stream.frames, FRAMES_EACH)
                self.assertEqual(stream.corrupted, 0)
                self.assertEqual(stream.out_of_order, 0)
                self.assertEqual(stream.bad_results, [])

    def test_two_boards(self):
        self.capture_boards(2)

    def test_four_boards(self):
        self.capture_boards(4)


if __name__ == "__main__":
    unittest.main()
