"""QuorvixSDK device, configuration, register, board, user-data and control functions
against virtual boards."""
import collections.abc
import ctypes
import unittest

import QuorvixSDK as q
import QuorvixSim as sim
from support import CFG_KEYS_BUILT, NO_DEVICE_INDEX, ControlRecord, make_cfg

SERIAL = b"QVX-TEST-0000042"
USER_READ, USER_WRITE = 0xF7, 0xF8  # vendor requests of the user-data area


class Mapping(collections.abc.Mapping):
    """A configuration that is not a dict: read through __getitem__."""

    def __init__(self, data):
        self.data, self.seen = data, []

    def __getitem__(self, key):
        self.seen.append(key)
        return self.data[key]

    def __iter__(self):
        return iter(self.data)

    def __len__(self):
        return len(self.data)


class BoardCase(unittest.TestCase):
    """One USB 2 board, opened."""

    def setUp(self):
        sim.reset()
        self.board = sim.attach("usb2", serial=SERIAL)
        code, self.handle, self.cfg = q.Py_Quorvix_open(make_cfg(), 0)
        self.assertEqual(code, q.USB_CAMERA_NO_ERROR)
        sim.clear_requests(self.board)

    def tearDown(self):
        q.Py_Quorvix_close(self.handle)
        sim.reset()


class ScanAndOpen(unittest.TestCase):
    def tearDown(self):
        sim.reset()

    def test_scan_without_boards(self):
        sim.reset()
        self.assertEqual(q.Py_Quorvix_scan(), (0, [], []))

    def test_scan_lists_boards_with_serial_views_that_own_their_bytes(self):
        sim.reset()
        sim.attach("usb2", serial=SERIAL)
        sim.attach("usb3", serial=b"B" * 16)
        count, indexs, serials = q.Py_Quorvix_scan()
        sim.reset()  # the views stay valid without the boards
        self.assertEqual((count, indexs), (2, [0, 1]))
        self.assertEqual([bytes(s) for s in serials], [SERIAL, b"B" * 16])
        for serial in serials:
            self.assertIsInstance(serial, memoryview)
            self.assertTrue(serial.readonly)
            with self.assertRaises(TypeError):
                serial[0] = 0

    def test_open_returns_the_derived_configuration_and_leaves_the_input_alone(self):
        sim.reset()
        sim.attach("usb3")
        cfg = make_cfg(usbType=77)
        before = dict(cfg)
        code, handle, out = q.Py_Quorvix_open(cfg, 0)
        try:
            self.assertEqual(code, q.USB_CAMERA_NO_ERROR)
            self.assertEqual(list(out), CFG_KEYS_BUILT)
            self.assertEqual(out["usbType"], q.USB_3)
            self.assertEqual(cfg, before)
            self.assertIsNot(out, cfg)
        finally:
            q.Py_Quorvix_close(handle)

    def test_open_without_a_board_still_hands_out_a_handle(self):
        sim.reset()
        code, handle, out = q.Py_Quorvix_open(make_cfg(), NO_DEVICE_INDEX)
        self.assertEqual(code, 0xFF01)
        self.assertEqual(type(handle).__name__, "PyCapsule")
        self.assertEqual(list(out), CFG_KEYS_BUILT)
        self.assertEqual(q.Py_Quorvix_close(handle), 0)

    def test_bad_configuration_fails_before_the_bus_is_touched(self):
        sim.reset()
        board = sim.attach("usb2")
        cfg = make_cfg()
        del cfg["u8PixelBits"]
        with self.assertRaises(KeyError) as caught:
            q.Py_Quorvix_open(cfg, 0)
        self.assertEqual(caught.exception.args, ("u8PixelBits",))
        with self.assertRaisesRegex(OverflowError, "value too large to convert to Uint16"):
            q.Py_Quorvix_open(make_cfg(u16Vid=70000), 0)
        self.assertEqual(sim.requests(board), [])

    def test_any_mapping_is_read_in_the_reading_order(self):
        sim.reset()
        sim.attach("usb2")
        cfg = Mapping(make_cfg(extra=1))
        code, handle, _ = q.Py_Quorvix_autoopen(cfg)
        q.Py_Quorvix_close(handle)
        self.assertEqual(code, 0)
        self.assertEqual(cfg.seen, ["u32CameraType", "u32Width", "u32Height", "usbType",
                                    "u8PixelBytes", "u16Vid", "u32Size", "u32I2cAddr",
                                    "u8PixelBits", "emI2cMode", "emImageFmtMode", "u32TransLvl"])


class Configuration(BoardCase):
    def test_sensor_configuration_round_trip(self):
        self.assertEqual(q.Py_Quorvix_setCamCfg(self.handle, make_cfg(u32Width=320, u32CameraType=9)), 0)
        code, cfg = q.Py_Quorvix_getSensorCfg(self.handle)
        self.assertEqual(code, 0)
        self.assertEqual(list(cfg), CFG_KEYS_BUILT)
        self.assertEqual((cfg["u32Width"], cfg["u32CameraType"], cfg["usbType"]), (320, 9, q.USB_2))


class Registers(BoardCase):
    def test_sensor_register_keeps_the_low_16_bits(self):
        self.assertEqual(q.Py_Quorvix_writeSensorReg(self.handle, 0x13012, 0x12345), 0)
        self.assertEqual(sim.i2c_read(self.board, 0x20, 0x3012), 0x2345)
        sim.i2c_write(self.board, 0x20, 0x3014, 0xBEEF)
        self.assertEqual(q.Py_Quorvix_readSensorReg(self.handle, 0x3014), (0, 0xBEEF))

    def test_register_widths(self):
        for width, value in (("8_8", 0xA5), ("8_16", 0x1234), ("16_8", 0x5A), ("16_16", 0xCAFE),
                             ("16_32", 0x12345678)):
            with self.subTest(width):
                write = getattr(q, f"Py_Quorvix_writeReg_{width}")
                read = getattr(q, f"Py_Quorvix_readReg_{width}")
                self.assertEqual(write(self.handle, 0x20, 0x10, value), 0)
                self.assertEqual(sim.i2c_read(self.board, 0x20, 0x10), value)
                code, got = read(self.handle, 0x20, 0x10)
                self.assertEqual(got, value)
                self.assertIs(type(got), int)

    def test_negative_values_pass_as_32_bit_patterns(self):
        self.assertEqual(q.Py_Quorvix_writeReg_8_8(self.handle, 0x20, 0x11, -1), 0)
        self.assertEqual(sim.i2c_read(self.board, 0x20, 0x11), 0xFF)
        with self.assertRaisesRegex(OverflowError, "can't convert negative value to unsigned int"):
            q.Py_Quorvix_writeReg_16_32(self.handle, 0x20, 0x11, -1)

    def test_failed_read_reports_zero(self):
        sim.detach(self.board)
        code, value = q.Py_Quorvix_readReg_16_32(self.handle, 0x20, 0x10)
        self.assertNotEqual(code, 0)
        self.assertEqual(value, 0)


class BoardConfigAndUserData(BoardCase):
    def user(self, start, length):
        return sim.user_data(self.board)[start:start + length]

    def test_set_board_config_sends_the_bytes_padded_to_buffsize(self):
        cases = [
            # (datas, buffsize, bytes the board receives)
            ([1, 2, 3], 3, b"\x01\x02\x03"),
            (b"\x07\x08", 2, b"\x07\x08"),
            (bytearray(b"\x09"), 3, b"\x09\x00\x00"),
            ((4, 5), 4, b"\x04\x05\x00\x00"),
            (None, 2, b"\x00\x00"),
            ([], 1, b"\x00"),
        ]
        for datas, buffsize, sent in cases:
            with self.subTest(datas=datas, buffsize=buffsize):
                sim.clear_requests(self.board)
                code = q.Py_Quorvix_setboardConfig(self.handle, USER_WRITE, 0x1C00 + 0x20,
                                                   buffsize * 256, buffsize, datas)
                self.assertEqual(code, 0)
                self.assertEqual(sim.requests(self.board),
                                 [(USER_WRITE, 0, 0x1C20, buffsize * 256, sent)])
                self.assertEqual(self.user(0x20, buffsize), sent)

    def test_short_data_beyond_one_request_is_refused(self):
        with self.assertRaises(ValueError):
            q.Py_Quorvix_setboardConfig(self.handle, 0xB1, 0, 0, 70000, [1, 2])
        self.assertEqual(sim.requests(self.board), [])

    def test_set_board_config_without_buffsize_sends_no_data(self):
        q.Py_Quorvix_setboardConfig(self.handle, 0xB1, 0, 0, 0, [1, 2, 3])
        self.assertEqual(sim.requests(self.board)[-1][4], b"")

    def test_bad_data_byte_is_reported_before_the_handle(self):
        with self.assertRaisesRegex(OverflowError, "value too large to convert to Uint8"):
            q.Py_Quorvix_setboardConfig(None, 1, 0, 0, 3, [1, 2, 300])
        with self.assertRaises(TypeError):
            q.Py_Quorvix_setboardConfig(None, 1, 0, 0, 3, 5)  # no len()

    def test_get_board_config_returns_a_read_only_view_of_buffsize(self):
        code, datas = q.Py_Quorvix_getboardConfig(self.handle, USER_READ, 0x1C00 + 0x3F0, 16 * 256, 16)
        self.assertEqual((code, bytes(datas)), (0, SERIAL))
        self.assertTrue(datas.readonly)
        self.assertEqual(q.Py_Quorvix_getboardConfig(self.handle, USER_READ, 0, 0, 0)[1].tobytes(), b"")

    def test_output_is_cleared_where_the_board_sends_nothing(self):
        sim.detach(self.board)  # the request fails: nothing is written
        code, datas = q.Py_Quorvix_getboardConfig(self.handle, USER_READ, 0x1C00, 32 * 256, 4096)
        self.assertEqual(code, q.USB_CAMERA_VR_COMMAND_ERROR)
        self.assertEqual(bytes(datas), bytes(4096))

    def test_read_user_data(self):
        code, datas = q.Py_Quorvix_readUserData(self.handle, 0x3F0, 16)
        self.assertEqual((code, bytes(datas)), (0, SERIAL))
        self.assertTrue(datas.readonly)
        # 288 asks the board for 288 mod 256 = 32 bytes; the rest of the view stays zero.
        code, datas = q.Py_Quorvix_readUserData(self.handle, 0x3E0, 288)
        self.assertEqual((code, len(datas)), (0, 288))
        self.assertEqual(bytes(datas[16:32]), SERIAL)
        self.assertEqual(bytes(datas[32:]), bytes(256))
        # 300 asks for 44 bytes, which the camera refuses; the view still has 300 bytes.
        code, datas = q.Py_Quorvix_readUserData(self.handle, 0, 300)
        self.assertEqual((code, bytes(datas)), (q.USB_USERDATA_LEN_ERROR, bytes(300)))

    def test_write_user_data_pads_short_data(self):
        self.assertEqual(q.Py_Quorvix_writeUserData(self.handle, 0x40, 4, [0xAA]), 0)
        self.assertEqual(self.user(0x40, 4), b"\xAA\x00\x00\x00")
        self.assertEqual(q.Py_Quorvix_writeUserData(self.handle, 0x48, 2, None), 0)
        self.assertEqual(self.user(0x48, 2), b"\x00\x00")
        self.assertEqual(q.Py_Quorvix_writeUserData(self.handle, 0x50, 3, b"xyz"), 0)
        self.assertEqual(self.user(0x50, 3), b"xyz")


class Controls(BoardCase):
    SCRIPT = b"function exposure(v) return writeReg(0x3012, v) end"

    def test_register_and_run_a_control(self):
        self.assertEqual(ctypes.sizeof(ControlRecord), 304)
        records = (ControlRecord * 1)()
        records[0].min, records[0].max = 0, 0x1000
        records[0].func_name = b"exposure"
        records[0].script = self.SCRIPT
        self.assertEqual(q.Py_Quorvix_registerCtrls(self.handle, ctypes.pointer(records[0]), 1), 0)
        self.assertEqual(q.Py_Quorvix_setCtrl(self.handle, "exposure", 100), 0)
        self.assertEqual(sim.i2c_read(self.board, 0x20, 0x3012), 100)
        self.assertEqual(q.Py_Quorvix_setCtrl(self.handle, "missing", 1), -1)

    def test_control_argument_errors(self):
        self.assertEqual(q.Py_Quorvix_registerCtrls(self.handle, ctypes.POINTER(ControlRecord)(), 0), 0)
        # A false controls passes no array: the engine sees no records, whatever the count.
        self.assertIn(q.Py_Quorvix_registerCtrls(self.handle, None, 3), (0, -3))
        with self.assertRaises(AttributeError):
            q.Py_Quorvix_setCtrl(self.handle, b"exposure", 1)
        with self.assertRaises(ValueError):
            q.Py_Quorvix_registerCtrls(self.handle, None, -1)


if __name__ == "__main__":
    unittest.main()
