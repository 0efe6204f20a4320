"""Argument parsing, integer conversions, handles and traceback entries of QuorvixSDK.
None of these needs a board: errors are raised before the camera is reached, and a handle
whose open found no board serves where a live handle is needed."""
import ctypes
import traceback
import unittest
import warnings

import QuorvixSDK as q
from support import make_cfg, unopened_handle

H = object()  # stands for a handle where parsing fails before the handle is examined


class ArgumentCount(unittest.TestCase):
    CASES = [
        # (function, args, kwargs, message)
        ("Py_Quorvix_open", (make_cfg(),), {},
         "Py_Quorvix_open() takes exactly 2 positional arguments (1 given)"),
        ("Py_Quorvix_open", (make_cfg(), 0, 1), {},
         "Py_Quorvix_open() takes exactly 2 positional arguments (3 given)"),
        ("Py_Quorvix_close", (), {},
         "Py_Quorvix_close() takes exactly 1 positional argument (0 given)"),
        ("Py_Quorvix_close", (H, H), {"handle": H},
         "Py_Quorvix_close() takes exactly 1 positional argument (2 given)"),
        ("Py_Quorvix_getSingleFrame", (), {},
         "Py_Quorvix_getSingleFrame() takes at least 1 positional argument (0 given)"),
        ("Py_Quorvix_getSingleFrame", (H, 1, 2), {},
         "Py_Quorvix_getSingleFrame() takes at most 2 positional arguments (3 given)"),
        ("Py_Quorvix_getSingleFrame", (), {"time_out": 5},
         "Py_Quorvix_getSingleFrame() takes at least 1 positional argument (0 given)"),
        ("Py_Quorvix_scan", (1,), {}, "Py_Quorvix_scan() takes no arguments (1 given)"),
        ("Py_Quorvix_scan", (), {"x": 1}, "Py_Quorvix_scan() takes no keyword arguments"),
        ("Py_Quorvix_setMode", (H, 2), {"mode": 2},
         "Py_Quorvix_setMode() got multiple values for keyword argument 'mode'"),
        ("Py_Quorvix_setMode", (H, 2), {"modus": 2},
         "Py_Quorvix_setMode() got an unexpected keyword argument 'modus'"),
        # A missing parameter is reported before a stray keyword is looked at.
        ("Py_Quorvix_setMode", (H,), {"modus": 2},
         "Py_Quorvix_setMode() takes exactly 2 positional arguments (1 given)"),
        ("Py_Quorvix_writeSensorReg", (), {"handle": H, "regAddr": 1},
         "Py_Quorvix_writeSensorReg() takes exactly 3 positional arguments (2 given)"),
        ("Py_Quorvix_writeSensorReg", (), {"regAddr": 1, "val": 2},
         "Py_Quorvix_writeSensorReg() takes exactly 3 positional arguments (0 given)"),
    ]

    def test_messages(self):
        for name, args, kwargs, message in self.CASES:
            with self.subTest(name=name, args=len(args), kwargs=kwargs):
                with self.assertRaises(TypeError) as caught:
                    getattr(q, name)(*args, **kwargs)
                self.assertEqual(str(caught.exception), message)

    def test_keywords_in_any_mix_reach_the_same_parameters(self):
        handle = unopened_handle()
        try:
            calls = [
                lambda: q.Py_Quorvix_readReg_16_16(handle, 0x20, 0x3000),
                lambda: q.Py_Quorvix_readReg_16_16(handle, regAddr=0x3000, shipAddr=0x20),
                lambda: q.Py_Quorvix_readReg_16_16(regAddr=0x3000, handle=handle, shipAddr=0x20),
            ]
            results = {call() for call in calls}
            self.assertEqual(len(results), 1)
            self.assertEqual(q.Py_Quorvix_getSingleFrame(handle=handle, time_out=0)[1:], (None, None))
        finally:
            q.Py_Quorvix_close(handle)


class IntWithInt:
    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value


class IntegerConversion(unittest.TestCase):
    def open_with(self, **changes):
        """Opens a board that is not there; returns the configuration open hands back."""
        code, handle, cfg = q.Py_Quorvix_open(make_cfg(**changes), 200)
        q.Py_Quorvix_close(handle)
        self.assertEqual(code, q.USB_CAMERA_USB_CREATE_ERROR)
        return cfg

    def test_range_errors(self):
        handle = unopened_handle()
        self.addCleanup(q.Py_Quorvix_close, handle)
        cases = [
            # (what, call, message or None for the interpreter's own text)
            ("Uint8 above", lambda: self.open_with(usbType=256), "value too large to convert to Uint8"),
            ("Uint8 negative", lambda: self.open_with(u8PixelBits=-1), "can't convert negative value to Uint8"),
            ("Uint16 above", lambda: self.open_with(u16Vid=70000), "value too large to convert to Uint16"),
            ("Uint16 negative", lambda: self.open_with(u16Vid=-1), "can't convert negative value to Uint16"),
            ("Uint32 negative", lambda: self.open_with(u32Width=-1), "can't convert negative value to Uint32"),
            ("Uint32 above", lambda: self.open_with(u32Width=2**32), None),
            ("Uint32 far below", lambda: self.open_with(u32Height=-2**70), "can't convert negative value to Uint32"),
            ("i2c_mode", lambda: self.open_with(emI2cMode=2**31), "value too large to convert to i2c_mode"),
            ("i2c_mode below", lambda: self.open_with(emI2cMode=-2**31 - 1), "value too large to convert to i2c_mode"),
            ("format_mode", lambda: self.open_with(emImageFmtMode=2**40), "value too large to convert to format_mode"),
            ("int above", lambda: q.Py_Quorvix_open(make_cfg(), 2**31), "value too large to convert to int"),
            ("int below", lambda: q.Py_Quorvix_setMode(handle, -2**31 - 1), "value too large to convert to int"),
            ("unsigned int negative", lambda: q.Py_Quorvix_writeReg_16_32(handle, 0x20, 1, -1),
             "can't convert negative value to unsigned int"),
            ("unsigned int above", lambda: q.Py_Quorvix_writeReg_16_32(handle, 0x20, 1, 2**32), None),
            ("size_t negative", lambda: q.Py_Quorvix_getboardConfig(H, 1, 0, 0, -1),
             "can't convert negative value to size_t"),
            ("size_t above", lambda: q.Py_Quorvix_getboardConfig(H, 1, 0, 0, 2**64), None),
            ("long long", lambda: q.Py_Quorvix_setCtrl(handle, "f", 2**63), None),
            # Refused as an int after the size_t check, without a 2 GiB buffer first.
            ("buffsize as int", lambda: q.Py_Quorvix_getboardConfig(handle, 1, 0, 0, 2**31),
             "value too large to convert to int"),
        ]
        for what, call, message in cases:
            with self.subTest(what):
                with self.assertRaises(OverflowError) as caught:
                    call()
                if message is not None:
                    self.assertEqual(str(caught.exception), message)

    def test_accepted_values(self):
        cfg = self.open_with(u32Width=3.9, u8PixelBytes=True, u32Height=IntWithInt(7),
                             emI2cMode=-2**31, u32TransLvl=2**32 - 1)
        self.assertEqual((cfg["u32Width"], cfg["u8PixelBytes"], cfg["u32Height"]), (3, 1, 7))
        self.assertEqual((cfg["emI2cMode"], cfg["u32TransLvl"]), (-2**31, 2**32 - 1))
        for key in cfg:
            self.assertIs(type(cfg[key]), int)

    def test_type_errors(self):
        cases = [
            ("3", "an integer is required"),
            (None, "an integer is required"),
            (IntWithInt("x"), "__int__ returned non-int (type str)"),
            (IntWithInt(2.5), "__int__ returned non-int (type float)"),
        ]
        for value, message in cases:
            with self.subTest(value=value):
                with self.assertRaises(TypeError) as caught:
                    self.open_with(u32Width=value)
                self.assertEqual(str(caught.exception), message)

    def test_int_subclass_from_int_is_deprecated_but_accepted(self):
        message = ("__int__ returned non-int (type bool).  The ability to return an instance of "
                   "a strict subclass of int is deprecated, and may be removed in a future "
                   "version of Python.")
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            cfg = self.open_with(u32Width=IntWithInt(True))
        self.assertEqual(cfg["u32Width"], 1)
        self.assertEqual([str(w.message) for w in caught], [message])
        self.assertIs(caught[0].category, DeprecationWarning)
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with self.assertRaises(DeprecationWarning):
                self.open_with(u32Width=IntWithInt(True))


class Handles(unittest.TestCase):
    def test_objects_that_are_not_camera_handles(self):
        other = ctypes.pythonapi.PyCapsule_New
        other.restype = ctypes.py_object
        other.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
        for bad in (None, 5, "handle", other(1234, b"SomethingElse", None)):
            with self.subTest(handle=bad):
                self.assertRaises(ValueError, q.Py_Quorvix_readImage, bad)

    def test_handle_is_examined_before_the_configuration(self):
        with self.assertRaises(ValueError):
            q.Py_Quorvix_setCamCfg(None, {})

    def test_closed_handle_is_refused(self):
        handle = unopened_handle()
        self.assertEqual(q.Py_Quorvix_close(handle), 0)
        calls = [
            lambda: q.Py_Quorvix_close(handle),
            lambda: q.Py_Quorvix_readImage(handle),
            lambda: q.Py_Quorvix_writeSensorReg(handle, 1, 2),
            lambda: q.Py_Quorvix_getSensorCfg(handle),
        ]
        for call in calls:
            with self.assertRaisesRegex(ValueError, "closed"):
                call()

    def test_capsule_does_not_own_the_camera(self):
        handle = unopened_handle()
        alias = handle
        del handle
        self.assertEqual(q.Py_Quorvix_availableImage(alias), 0)
        self.assertEqual(q.Py_Quorvix_close(alias), 0)


class TracebackEntries(unittest.TestCase):
    def last_entry(self, call):
        try:
            call()
        except Exception as e:  # noqa: BLE001 - any failure carries the entry
            return traceback.extract_tb(e.__traceback__)[-1]
        self.fail("no exception")

    def test_entry_names_the_function_in_the_binding_source(self):
        calls = {
            "Py_Quorvix_close": lambda: q.Py_Quorvix_close(),
            "Py_Quorvix_readImage": lambda: q.Py_Quorvix_readImage(None),
            "Py_Quorvix_open": lambda: q.Py_Quorvix_open({}, 0),
        }
        for name, call in calls.items():
            with self.subTest(name):
                entry = self.last_entry(call)
                self.assertEqual(entry.name, "QuorvixSDK." + name)
                self.assertEqual(entry.filename, "pyQuorvix")
                self.assertGreater(entry.lineno, 0)


if __name__ == "__main__":
    unittest.main()
