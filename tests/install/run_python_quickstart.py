"""Runs the guide's Python quick start, as printed, on a virtual board."""
import sys

import QuorvixSim

QuorvixSim.attach("usb3", fps=200)
with open(sys.argv[1]) as source:
    exec(compile(source.read(), sys.argv[1], "exec"), {"__name__": "__main__"})
