"""Shared pieces of the Python tests: configurations and a handle without a board."""
import ctypes

import QuorvixSDK as q

CFG_KEYS_BUILT = ["u32CameraType", "u32Width", "u32Height", "usbType", "u8PixelBytes",
                  "u16Vid", "u32Size", "u8PixelBits", "u32I2cAddr", "emI2cMode",
                  "emImageFmtMode", "u32TransLvl"]

# A device index no test ever attaches a board at.
NO_DEVICE_INDEX = 200


def make_cfg(**changes):
    cfg = dict(u32CameraType=0, u32Width=640, u32Height=480, usbType=0, u8PixelBytes=2,
               u16Vid=0, u32Size=0, u32I2cAddr=0x20, u8PixelBits=12,
               emI2cMode=q.I2C_MODE_16_16, emImageFmtMode=q.FORMAT_MODE_RAW, u32TransLvl=0)
    cfg.update(changes)
    return cfg


def unopened_handle():
    """A live handle whose open found no board: every camera call fails cleanly."""
    code, handle, _ = q.Py_Quorvix_open(make_cfg(), NO_DEVICE_INDEX)
    assert code == q.USB_CAMERA_USB_CREATE_ERROR, hex(code)
    return handle


class ControlRecord(ctypes.Structure):
    """The 304-byte control record the control engine reads in place."""
    _fields_ = [("min", ctypes.c_int64), ("max", ctypes.c_int64),
                ("reserved", ctypes.c_uint8 * 148), ("func_name", ctypes.c_char * 132),
                ("script", ctypes.c_char_p)]
