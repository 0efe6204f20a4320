"""Captures frames from a virtual Quorvix board and saves one of them.

    PYTHONPATH=build/python python3.12 examples/capture_frames.py [--frames N] [--jpeg] [out]

A capture thread keeps the board's transfers moving (Py_Quorvix_captureImage releases the
interpreter lock while it waits), while the main thread reads frames from the ring and
releases them. The last frame is saved: as a PGM image for a monochrome board, or as the
JPEG stream itself with --jpeg."""
import argparse
import threading

import QuorvixSDK as q
import QuorvixSim as sim

WIDTH, HEIGHT = 640, 480


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", nargs="?", help="file to write (default frame.pgm / frame.jpg)")
    parser.add_argument("--frames", type=int, default=30, help="frames to capture")
    parser.add_argument("--jpeg", action="store_true", help="use a board that sends JPEG frames")
    args = parser.parse_args()
    fmt = q.FORMAT_MODE_JPG if args.jpeg else q.FORMAT_MODE_MON
    output = args.output or ("frame.jpg" if args.jpeg else "frame.pgm")

    board = sim.attach("usb3", width=WIDTH, height=HEIGHT, pixel_bytes=1, format=fmt, fps=60)
    count, indexes, serials = q.Py_Quorvix_scan()
    print(f"{count} board(s): " + ", ".join(f"#{i} {bytes(s)!r}" for i, s in zip(indexes, serials)))

    cfg = {"u32CameraType": 0, "u32Width": WIDTH, "u32Height": HEIGHT, "usbType": 0,
           "u8PixelBytes": 1, "u16Vid": 0, "u32Size": 0, "u32I2cAddr": 0x20, "u8PixelBits": 8,
           "emI2cMode": q.I2C_MODE_16_16, "emImageFmtMode": fmt, "u32TransLvl": 0}
    code, handle, cfg = q.Py_Quorvix_open(cfg, indexes[0])
    if code != q.USB_CAMERA_NO_ERROR:
        q.Py_Quorvix_close(handle)  # the handle is live even when opening fails
        raise SystemExit(f"open failed: {code:#x}")
    print(f"opened: {cfg['u32Width']}x{cfg['u32Height']}, usbType {cfg['usbType']}")

    stop = threading.Event()

    def capture():
        while not stop.is_set():
            q.Py_Quorvix_captureImage(handle)

    q.Py_Quorvix_beginCaptureImage(handle)
    thread = threading.Thread(target=capture)
    thread.start()
    last, received = None, 0
    try:
        while received < args.frames:
            code, data, frame = q.Py_Quorvix_readImage(handle)
            if code == q.USB_CAMERA_READ_EMPTY_ERROR:
                stop.wait(0.002)
                continue
            if code == q.USB_CAMERA_NO_ERROR:
                received += 1
                # The view shows the ring slot itself: copy before releasing the frame.
                last = (bytes(data), frame)
            q.Py_Quorvix_del(handle)
    finally:
        stop.set()
        thread.join()
        q.Py_Quorvix_endCaptureImage(handle)
        q.Py_Quorvix_close(handle)
        sim.detach(board)

    data, frame = last
    with open(output, "wb") as out:
        if not args.jpeg:
            out.write(b"P5\n%d %d\n255\n" % (frame["u32Width"], frame["u32Height"]))
        out.write(data)
    print(f"{received} frames; saved the last ({frame['u32Size']} bytes, "
          f"time {frame['u64Time']}) to {output}")


if __name__ == "__main__":
    main()
