"""The NumPy example: arrays over the ring's bytes in each format's layout, saved with
OpenCV as the board sent them (Debian's python3 with python3-numpy and python3-opencv)."""
import os
import sys
import tempfile
import unittest

import cv2
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
import numpy_frames  # noqa: E402
import QuorvixSDK as q  # noqa: E402
import QuorvixSim as sim  # noqa: E402


def frame_record(fmt_name):
    fmt, pixel_bytes = numpy_frames.FORMATS[fmt_name]
    return {"u32Width": numpy_frames.WIDTH, "u32Height": numpy_frames.HEIGHT,
            "emImageFmtMode": fmt, "u8PixelBytes": pixel_bytes}


class NumpyFrames(unittest.TestCase):
    def test_array_shares_the_frames_memory(self):
        buffer = bytearray(numpy_frames.WIDTH * numpy_frames.HEIGHT * 2)
        array = numpy_frames.frame_array(memoryview(buffer), frame_record("mono16"))
        self.assertTrue(np.shares_memory(array, np.frombuffer(buffer, np.uint8)))
        buffer[2:4] = b"\x34\x12"  # pixel (0, 1), little-endian
        self.assertEqual(array[0, 1], 0x1234)

    def test_saved_frames_match_the_boards(self):
        shapes = {"mono8": (240, 320), "mono16": (240, 320), "rgb565": (240, 320, 3),
                  "yuyv": (240, 320, 3), "mono8-double": (240, 640)}
        with tempfile.TemporaryDirectory() as folder:
            for name, shape in shapes.items():
                with self.subTest(format=name):
                    path = os.path.join(folder, name + ".png")
                    board, number, _ = numpy_frames.main([path, "--format", name, "--frames", "3"])
                    sent = sim.expected_frame(board, number)
                    saved = cv2.imread(path, cv2.IMREAD_UNCHANGED)
                    self.assertEqual(saved.shape, shape)
                    want = numpy_frames.to_bgr_or_grey(
                        numpy_frames.frame_array(memoryview(sent), frame_record(name)),
                        frame_record(name)["emImageFmtMode"])
                    np.testing.assert_array_equal(saved, want)
                    if name == "mono16":  # 16-bit samples, low byte first, row by row
                        at = 2 * (5 * 320 + 7)
                        self.assertEqual(saved.dtype, np.uint16)
                        self.assertEqual(saved[5, 7], sent[at] | sent[at + 1] << 8)
                    if name == "yuyv":  # neutral chroma: grey, from the video-range luma byte
                        b, g, r = (int(v) for v in saved[3, 10])
                        luma = sent[2 * (3 * 320 + 10)]
                        self.assertTrue(b == g == r, saved[3, 10])
                        self.assertLessEqual(abs(b - (luma - 16) * 255 / 219), 1)


if __name__ == "__main__":
    unittest.main()
