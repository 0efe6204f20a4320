"""OpenCV reading a quorvixsrc pipeline: cv2.VideoCapture runs the GStreamer pipeline up to
an appsink and hands each frame over as a NumPy array as it arrives.

    GST_PLUGIN_PATH=build/gst python3 examples/opencv_pipeline.py [--frames N] [--sim KIND]
        [--profile FILE] [--output last.png]

Without --sim the element streams from the first real board. 8-bit grey frames pass
through unchanged, so the frame number a virtual board stamps into a frame's first 8
bytes shows; other formats are converted by videoconvert for OpenCV."""
import argparse
import os
import sys

import cv2

HERE = os.path.dirname(os.path.abspath(__file__))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=30, help="frames to read (num-buffers)")
    parser.add_argument("--sim", default="usb3", help="virtual board kind; '' for a real board")
    parser.add_argument("--profile", default=os.path.join(HERE, "..", "profiles", "sim-mon8.json"))
    parser.add_argument("--output", help="save the last frame to this image file")
    args = parser.parse_args(argv)

    source = f"quorvixsrc num-buffers={args.frames} profile={args.profile}"
    if args.sim:
        source += f" sim={args.sim}"
    pipeline = f"{source} ! videoconvert ! appsink sync=false"
    capture = cv2.VideoCapture(pipeline, cv2.CAP_GSTREAMER)
    if not capture.isOpened():
        sys.exit(f"cannot open the pipeline: {pipeline}")
    read, last = 0, None
    while True:
        ok, image = capture.read()
        if not ok:  # end of stream after num-buffers
            break
        read += 1
        position = int(capture.get(cv2.CAP_PROP_POS_FRAMES))
        stamp = ""
        if image.ndim == 2 and image.dtype == "uint8":
            stamp = f" board frame {int.from_bytes(image.tobytes()[:8], 'little')}"
        print(f"frame {position}:{stamp} {image.shape[1]}x{image.shape[0]}", flush=True)
        last = image
    capture.release()
    if args.output and last is not None:
        cv2.imwrite(args.output, last)
    print(f"{read} frames read")
    return 0 if read == args.frames else 1


if __name__ == "__main__":
    sys.exit(main())
