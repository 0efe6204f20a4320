"""Python cost per frame of Py_Quorvix_readImage + Py_Quorvix_del, in microseconds, next to
two references measured in the same run: a minimal call of a C function from Python, and
the same read and release done through ctypes on libquorvix.so.1.

A virtual board fills the ring (untimed); each timed batch then reads and releases the
frames waiting in it, so the figures hold the Python side only, not the capture."""
import ctypes
import statistics
import sys
import time

import QuorvixSDK as q
import QuorvixSim as sim

W, H, PB = 64, 48, 1
ROUNDS = 2000
TURN = 50


class CameraCfg(ctypes.Structure):
    _fields_ = [("u32CameraType", ctypes.c_uint32), ("u16Vid", ctypes.c_uint16),
                ("u32Width", ctypes.c_uint32), ("u32Height", ctypes.c_uint32),
                ("u8PixelBytes", ctypes.c_uint8), ("u8PixelBits", ctypes.c_uint8),
                ("u32I2cAddr", ctypes.c_uint32), ("u32Size", ctypes.c_uint32),
                ("usbType", ctypes.c_uint8), ("emI2cMode", ctypes.c_int32),
                ("emImageFmtMode", ctypes.c_int32), ("u32TransLvl", ctypes.c_uint32)]


class FrameData(ctypes.Structure):
    _fields_ = [("stFrameCfg", CameraCfg), ("u64Time", ctypes.c_uint64),
                ("pu8FrameBuf", ctypes.POINTER(ctypes.c_uint8))]


def fill_ring(capture, available):
    while available() < 5:
        capture()


def per_frame_us(ways, capture, available):
    """Median over ROUNDS batches of the time per frame of each of ways (read_and_release
    functions). The ways take turns every TURN batches, so a change in the machine's load
    falls on all of them alike and their ratio holds; a turn is long enough for each way
    to run with its own code and data in the caches, as it would in a loop of its own."""
    samples = [[] for _ in ways]
    for _ in range(ROUNDS // TURN):
        for read_and_release, timings in zip(ways, samples):
            for _ in range(TURN):
                fill_ring(capture, available)
                frames = available()
                start = time.perf_counter_ns()
                for _ in range(frames):
                    read_and_release()
                timings.append((time.perf_counter_ns() - start) / frames / 1000)
    return [statistics.median(timings) for timings in samples]


def minimal_call_us():
    """A C function with one argument called from Python: the floor of any binding."""
    f, arg, n = abs, -1, 200_000
    best = float("inf")
    for _ in range(5):
        start = time.perf_counter_ns()
        for _ in range(n):
            f(arg)
        best = min(best, (time.perf_counter_ns() - start) / n / 1000)
    return best


def main():
    sim.reset()
    sim.attach("usb2", width=W, height=H, pixel_bytes=PB)
    cfg = dict(u32CameraType=0, u32Width=W, u32Height=H, usbType=0, u8PixelBytes=PB, u16Vid=0,
               u32Size=0, u32I2cAddr=0x20, u8PixelBits=8, emI2cMode=q.I2C_MODE_16_16,
               emImageFmtMode=q.FORMAT_MODE_RAW, u32TransLvl=0)
    code, handle, _ = q.Py_Quorvix_open(cfg, 0)
    if code != 0:
        sys.exit(f"open failed: {code:#x}")
    q.Py_Quorvix_beginCaptureImage(handle)

    read, release = q.Py_Quorvix_readImage, q.Py_Quorvix_del

    def binding():
        code, data, frame = read(handle)
        release(handle)

    capture = lambda: q.Py_Quorvix_captureImage(handle)  # noqa: E731
    available = lambda: q.Py_Quorvix_availableImage(handle)  # noqa: E731

    # The same through ctypes: the raw handle out of the capsule, a view made by hand.
    lib = ctypes.CDLL("libquorvix.so.1")
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype, get_pointer.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
    raw = ctypes.c_void_p(get_pointer(handle, b"AnyNameUWant"))
    lib.Quorvix_readImage.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.POINTER(FrameData))]
    lib.Quorvix_readImage.restype = ctypes.c_uint32
    lib.Quorvix_del.argtypes = [ctypes.c_void_p]
    lib.Quorvix_del.restype = ctypes.c_uint32
    frame_ptr = ctypes.POINTER(FrameData)()
    c_read, c_del, byref = lib.Quorvix_readImage, lib.Quorvix_del, ctypes.byref
    c_buffer = ctypes.c_uint8 * (W * H * PB)

    def through_ctypes():
        if c_read(raw, byref(frame_ptr)) == 0:
            frame = frame_ptr.contents
            data = memoryview(c_buffer.from_address(ctypes.addressof(frame.pu8FrameBuf.contents)))
            info = {"u32Size": frame.stFrameCfg.u32Size, "u64Time": frame.u64Time}
        c_del(raw)

    baseline = minimal_call_us()
    bound, with_ctypes = per_frame_us([binding, through_ctypes], capture, available)
    q.Py_Quorvix_endCaptureImage(handle)
    q.Py_Quorvix_close(handle)
    sim.reset()

    print(f"minimal C function call from Python:   {baseline:8.3f} us")
    print(f"readImage + del through QuorvixSDK:   {bound:8.3f} us per frame "
          f"({bound / baseline:.1f} x the minimal call)")
    print(f"readImage + del through ctypes:       {with_ctypes:8.3f} us per frame "
          f"({with_ctypes / bound:.2f} x QuorvixSDK)")


if __name__ == "__main__":
    main()
