"""Frames of a virtual Quorvix board as NumPy arrays without a copy, saved with OpenCV.

    PYTHONPATH=build/python python3 examples/numpy_frames.py [--format F] [--frames N] [out.png]

Py_Quorvix_readImage hands out a read-only memoryview onto the camera's ring slot;
numpy.frombuffer wraps those same bytes in an array of the format's element type, byte
order and shape, so nothing is copied until the frame is converted or saved. The array is
only valid until the frame is released with Py_Quorvix_del: use it (or copy it) first.
Formats: mono8, mono16 (12 bits in 16, little-endian), rgb565, yuyv, mono8-double."""
import argparse
import threading

import cv2
import numpy as np

import QuorvixSDK as q
import QuorvixSim as sim

WIDTH, HEIGHT = 320, 240

# name: (image format, bytes per pixel)
FORMATS = {
    "mono8": (q.FORMAT_MODE_MON, 1),
    "mono16": (q.FORMAT_MODE_RAW, 2),
    "rgb565": (q.FORMAT_MODE_RGB, 1),
    "yuyv": (q.FORMAT_MODE_YUV, 1),
    "mono8-double": (q.FORMAT_MODE_MON_D, 1),
}


def frame_array(view, frame):
    """The frame's bytes as an array over the same memory: dtype, byte order and shape
    follow the frame's format."""
    w, h, fmt = frame["u32Width"], frame["u32Height"], frame["emImageFmtMode"]
    sample = np.dtype("<u2") if frame["u8PixelBytes"] == 2 else np.dtype(np.uint8)
    if fmt in (q.FORMAT_MODE_RAW, q.FORMAT_MODE_MON):
        return np.frombuffer(view, dtype=sample, count=w * h).reshape(h, w)
    if fmt in (q.FORMAT_MODE_RAW_D, q.FORMAT_MODE_MON_D):  # two images side by side
        return np.frombuffer(view, dtype=sample, count=2 * w * h).reshape(h, 2 * w)
    if fmt == q.FORMAT_MODE_RGB:  # RGB565, one little-endian 16-bit word per pixel
        return np.frombuffer(view, dtype="<u2", count=w * h).reshape(h, w)
    if fmt == q.FORMAT_MODE_YUV:  # YUYV: luma and alternating chroma bytes
        return np.frombuffer(view, dtype=np.uint8, count=2 * w * h).reshape(h, w, 2)
    raise ValueError(f"no array layout for image format {fmt}")


def to_bgr_or_grey(array, fmt):
    """What OpenCV saves: grey images as they are, colour ones converted to BGR."""
    if fmt == q.FORMAT_MODE_RGB:
        return cv2.cvtColor(array.view(np.uint8).reshape(*array.shape, 2), cv2.COLOR_BGR5652BGR)
    if fmt == q.FORMAT_MODE_YUV:
        return cv2.cvtColor(array, cv2.COLOR_YUV2BGR_YUYV)
    return array


def capture(format_name, frames, output):
    """Streams `frames` frames and saves the last; returns (board, frame number, shape)."""
    fmt, pixel_bytes = FORMATS[format_name]
    board = sim.attach("usb3", width=WIDTH, height=HEIGHT, pixel_bytes=pixel_bytes, format=fmt)
    serial = b"QVXSIM%010d" % board
    count, indexes, serials = q.Py_Quorvix_scan()
    index = next(i for i, s in zip(indexes, serials) if bytes(s) == serial)
    cfg = {"u32CameraType": 0, "u32Width": WIDTH, "u32Height": HEIGHT, "usbType": 0,
           "u8PixelBytes": pixel_bytes, "u16Vid": 0, "u32Size": 0, "u32I2cAddr": 0x20,
           "u8PixelBits": 8 * pixel_bytes, "emI2cMode": q.I2C_MODE_16_16,
           "emImageFmtMode": fmt, "u32TransLvl": 0}
    code, handle, cfg = q.Py_Quorvix_open(cfg, index)
    if code != q.USB_CAMERA_NO_ERROR:
        q.Py_Quorvix_close(handle)
        sim.detach(board)
        raise SystemExit(f"open failed: {code:#x}")

    stop = threading.Event()

    def keep_capturing():
        while not stop.is_set():
            q.Py_Quorvix_captureImage(handle)

    q.Py_Quorvix_beginCaptureImage(handle)
    thread = threading.Thread(target=keep_capturing)
    thread.start()
    received, saved = 0, None
    try:
        while received < frames:
            code, view, frame = q.Py_Quorvix_readImage(handle)
            if code != q.USB_CAMERA_NO_ERROR:
                stop.wait(0.002)
                continue
            received += 1
            array = frame_array(view, frame)
            assert not array.flags.owndata and not array.flags.writeable  # the ring's bytes
            number = int.from_bytes(array.tobytes()[:8], "little")  # the board's stamp
            print(f"frame {number}: {array.dtype.str} {array.shape}, "
                  f"min {array.min()} max {array.max()}")
            if received == frames:
                cv2.imwrite(output, to_bgr_or_grey(array, fmt))  # before the slot is released
                saved = (board, number, array.shape)
            del array, view
            q.Py_Quorvix_del(handle)
    finally:
        stop.set()
        thread.join()
        q.Py_Quorvix_endCaptureImage(handle)
        q.Py_Quorvix_close(handle)
        sim.detach(board)
    print(f"saved frame {saved[1]} to {output}")
    return saved


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", nargs="?", default="frame.png", help="image file to write")
    parser.add_argument("--format", choices=sorted(FORMATS), default="mono16")
    parser.add_argument("--frames", type=int, default=5, help="frames to capture")
    args = parser.parse_args(argv)
    return capture(args.format, args.frames, args.output)


if __name__ == "__main__":
    main()
