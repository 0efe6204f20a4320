"""The QuorvixSDK module as a whole: import rules, constants, function objects."""
import ctypes
import importlib
import os
import sys
import unittest

import QuorvixSDK as q

CONSTANTS = [
    ("RAW_RG", 0), ("RAW_GR", 1), ("RAW_GB", 2), ("RAW_BG", 3),
    ("I2C_MODE_8_8", 0), ("I2C_MODE_8_16", 1), ("I2C_MODE_16_8", 2), ("I2C_MODE_16_16", 3),
    ("I2C_MODE_16_32", 4),
    ("FORMAT_MODE_RAW", 0), ("FORMAT_MODE_RGB", 1), ("FORMAT_MODE_YUV", 2),
    ("FORMAT_MODE_JPG", 3), ("FORMAT_MODE_MON", 4), ("FORMAT_MODE_RAW_D", 5),
    ("FORMAT_MODE_MON_D", 6),
    ("USB_1", 1), ("USB_2", 2), ("USB_3", 3), ("USB_3_2", 4),
    ("EXTERNAL_TRIGGER_MODE", 1), ("CONTINUOUS_MODE", 2),
    ("USB_CAMERA_NO_ERROR", 0), ("USB_CAMERA_USB_CREATE_ERROR", 0xFF01),
    ("USB_CAMERA_USB_SET_CONTEXT_ERROR", 0xFF02), ("USB_CAMERA_VR_COMMAND_ERROR", 0xFF03),
    ("USB_CAMERA_USB_VERSION_ERROR", 0xFF04), ("USB_CAMERA_BUFFER_ERROR", 0xFF05),
    ("USB_CAMERA_NOT_FOUND_DEVICE_ERROR", 0xFF06), ("USB_CAMERA_I2C_BIT_ERROR", 0xFF0B),
    ("USB_CAMERA_I2C_NACK_ERROR", 0xFF0C), ("USB_CAMERA_I2C_TIMEOUT", 0xFF0D),
    ("USB_CAMERA_USB_TASK_ERROR", 0xFF20), ("USB_CAMERA_DATA_OVERFLOW_ERROR", 0xFF21),
    ("USB_CAMERA_DATA_LACK_ERROR", 0xFF22), ("USB_CAMERA_FIFO_FULL_ERROR", 0xFF23),
    ("USB_CAMERA_DATA_LEN_ERROR", 0xFF24), ("USB_CAMERA_FRAME_INDEX_ERROR", 0xFF25),
    ("USB_CAMERA_USB_TIMEOUT_ERROR", 0xFF26), ("USB_CAMERA_READ_EMPTY_ERROR", 0xFF30),
    ("USB_CAMERA_DEL_EMPTY_ERROR", 0xFF31), ("USB_CAMERA_SIZE_EXCEED_ERROR", 0xFF51),
    ("USB_USERDATA_ADDR_ERROR", 0xFF61), ("USB_USERDATA_LEN_ERROR", 0xFF62),
    ("USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR", 0xFF71),
]

R_CODE = "return error_code"
# (name, parameters, signature line, result line); result None: no result line.
FUNCTIONS = [
    ("Py_Quorvix_autoopen", ("cfg",), "Py_Quorvix_autoopen(cfg)", "return error_code,handle,cfg "),
    ("Py_Quorvix_close", ("handle",), "Py_Quorvix_close(handle)", R_CODE),
    ("Py_Quorvix_scan", (), "Py_Quorvix_scan()", "return count,(index,...),(serials,...)"),
    ("Py_Quorvix_open", ("cfg", "usbIdx"), "Py_Quorvix_open(cfg,usbIdx)", "return error_code,handle,cfg"),
    ("Py_Quorvix_setCamCfg", ("handle", "cfg"), "Py_Quorvix_setCamCfg(handle, cfg)", R_CODE),
    ("Py_Quorvix_beginCaptureImage", ("handle",), "Py_Quorvix_beginCaptureImage(handle)", R_CODE),
    ("Py_Quorvix_endCaptureImage", ("handle",), "Py_Quorvix_endCaptureImage(handle)", R_CODE),
    ("Py_Quorvix_captureImage", ("handle",), "Py_Quorvix_captureImage(handle)", R_CODE),
    ("Py_Quorvix_readImage", ("handle",), "Py_Quorvix_readImage(handle)", "return error_code,data,cfg"),
    ("Py_Quorvix_del", ("handle",), "Py_Quorvix_del(handle)", R_CODE),
    ("Py_Quorvix_flush", ("handle",), "Py_Quorvix_flush(handle)", R_CODE),
    ("Py_Quorvix_availableImage", ("handle",), "Py_Quorvix_availableImage(handle)", R_CODE),
    ("Py_Quorvix_writeSensorReg", ("handle", "regAddr", "val"),
     "Py_Quorvix_writeSensorReg(handle,regAddr,val)", R_CODE),
    ("Py_Quorvix_getSensorCfg", ("handle",), "Py_Quorvix_getSensorCfg(handle)", "return error_code,cfg"),
    ("Py_Quorvix_readSensorReg", ("handle", "regAddr"), "Py_Quorvix_readSensorReg(handle,regAddr)",
     "return error_code,regValue"),
]
for width in ("8_8", "8_16", "16_8", "16_16", "16_32"):
    FUNCTIONS.append((f"Py_Quorvix_writeReg_{width}", ("handle", "shipAddr", "regAddr", "val"),
                      f"Py_Quorvix_writeReg_{width}(handle,shipAddr,regAddr,val)", R_CODE))
    FUNCTIONS.append((f"Py_Quorvix_readReg_{width}", ("handle", "shipAddr", "regAddr"),
                      f"Py_Quorvix_readReg_{width}(handle,shipAddr,regAddr)",
                      "return error_code,regValue"))
FUNCTIONS += [
    ("Py_Quorvix_enableForceRead", ("handle",), "Py_Quorvix_enableForceRead(handle)", None),
    ("Py_Quorvix_disableForceRead", ("handle",), "Py_Quorvix_disableForceRead(handle)", None),
    ("Py_Quorvix_setboardConfig", ("handle", "command", "value", "index", "buffsize", "datas"),
     "Py_Quorvix_setboardConfig(handle,command,value,index,buffsize,datas)", R_CODE),
    ("Py_Quorvix_getboardConfig", ("handle", "command", "value", "index", "buffsize"),
     "Py_Quorvix_getboardConfig(handle,command,value,index,buffsize)", "return error_code,datas"),
    ("Py_Quorvix_readUserData", ("handle", "u16Addr", "u8Len"),
     "Py_Quorvix_readUserData(handle,u16Addr,u8Len)", "return error_code,datas"),
    ("Py_Quorvix_writeUserData", ("handle", "address", "length", "datas"),
     "Py_Quorvix_writeUserData(handle,address,length,datas)", R_CODE),
    ("Py_Quorvix_softTrigger", ("handle",), "Py_Quorvix_softTrigger(handle)", R_CODE),
    ("Py_Quorvix_getSingleFrame", ("handle", "time_out"),
     "Py_Quorvix_getSingleFrame(handle,time_out = 1500)", "return error_code,data,cfg"),
    ("Py_Quorvix_setMode", ("handle", "mode"), "Py_Quorvix_setMode(handle,mode)", R_CODE),
    ("Py_Quorvix_isFrameReady", ("handle",), "Py_Quorvix_isFrameReady(handle)", R_CODE),
    ("Py_Quorvix_registerCtrls", ("handle", "controls", "controls_length"), None, None),
    ("Py_Quorvix_setCtrl", ("handle", "func_name", "val"), None, None),
]


def expected_doc(signature, result):
    if signature is None:
        return None
    if result is None:
        return f"\n    {signature}\n    "
    return f"\n    {signature}\n    {result}\n    "


class ModuleAttributes(unittest.TestCase):
    def test_docstring_and_extra_attributes(self):
        self.assertEqual(q.__doc__, "\nQuorvix Python SDK.\n")
        self.assertIs(q.ctypes, ctypes)
        self.assertEqual(q.__test__, {})
        self.assertEqual(q.__name__, "QuorvixSDK")
        self.assertTrue(q.__file__.endswith(".so"))

    def test_constants_are_plain_ints_in_order(self):
        names = [name for name in vars(q) if name.isupper() or name.startswith("RAW_")]
        self.assertEqual(names, [name for name, _ in CONSTANTS])
        for name, value in CONSTANTS:
            self.assertIs(type(getattr(q, name)), int, name)
            self.assertEqual(getattr(q, name), value, name)

    def test_functions_in_order_with_their_introspection(self):
        names = [name for name in vars(q) if name.startswith("Py_")]
        self.assertEqual(names, [f[0] for f in FUNCTIONS])
        for name, params, signature, result in FUNCTIONS:
            with self.subTest(name):
                f = getattr(q, name)
                self.assertEqual(f.__name__, name)
                self.assertEqual(f.__qualname__, name)
                self.assertEqual(f.__module__, "QuorvixSDK")
                self.assertEqual(f.__doc__, expected_doc(signature, result))
                self.assertEqual(f.__code__.co_varnames, params)
                self.assertEqual(f.__code__.co_argcount, len(params))
                self.assertEqual(f.__code__.co_filename, "pyQuorvix")
                self.assertEqual(f.__defaults__,
                                 (1500,) if name == "Py_Quorvix_getSingleFrame" else None)

    def test_signature_is_introspectable(self):
        import inspect
        self.assertEqual(str(inspect.signature(q.Py_Quorvix_getSingleFrame)),
                         "(handle, time_out=1500)")


class ImportRules(unittest.TestCase):
    def test_reimport_returns_the_same_module(self):
        saved = sys.modules.pop("QuorvixSDK")
        try:
            again = importlib.import_module("QuorvixSDK")
            self.assertIs(again, saved)
            self.assertIs(again.Py_Quorvix_open, saved.Py_Quorvix_open)
        finally:
            sys.modules["QuorvixSDK"] = saved

    def test_second_interpreter_is_refused(self):
        import _testcapi
        read_end, write_end = os.pipe()
        code = (
            "import os\n"
            "try:\n"
            "    import QuorvixSDK\n"
            "    text = 'imported'\n"
            "except ImportError as e:\n"
            "    text = 'ImportError: ' + str(e)\n"
            f"os.write({write_end}, text.encode())\n"
        )
        try:
            _testcapi.run_in_subinterp(code)
            os.close(write_end)
            with os.fdopen(read_end, "rb") as reader:
                result = reader.read().decode()
        finally:
            try:
                os.close(write_end)
            except OSError:
                pass
        self.assertEqual(result, "ImportError: Interpreter change detected - this module can "
                                 "only be loaded into one interpreter per process.")


if __name__ == "__main__":
    unittest.main()
