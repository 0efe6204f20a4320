// The quorvix tool against virtual boards: each sub-command's output and its effect on the
// board, the files capture writes (decoded by other decoders than the writer's), the
// failures with their one-line messages, and Ctrl-C.
#include <gtest/gtest.h>
#include <signal.h>
#include <stb/stb_image.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "sim/quorvix_sim.h"
#include "tests/tool/tool_run.h"
#include "tools/support/camera_profile.h"

namespace {

using quorvix::tool::test::ReadText;
using quorvix::tool::test::RunTool;
using quorvix::tool::test::TempDir;
using quorvix::tool::test::ToolResult;

namespace fs = std::filesystem;

// The simulator is reset before and after each test, so board ids start again at 1. `board_` keeps
// the id of the last board made by `Attach`.
class QuorvixTool : public ::testing::Test {
 protected:
  void SetUp() override { qvxsim_reset(); }
  void TearDown() override { qvxsim_reset(); }

  // Attaches a USB 3 board and returns its serial, for --serial.
  std::string Attach(uint32_t format = FORMAT_MODE_RAW, uint8_t pixelBytes = 2, uint32_t fps = 0,
                     int kind = QVXSIM_KIND_USB3) {
    // The props start from the simulator defaults and override only the format, the pixel bytes
    // and the fps; the kind picks the USB 2 or USB 3 board.
    qvxsim_props p = qvxsim_default_props();
    p.format = format;
    p.pixel_bytes = pixelBytes;
    p.fps = fps;
    board_ = qvxsim_attach(kind, &p);
    EXPECT_GT(board_, 0);
    // "QVXSIM" plus the id zero-padded to ten digits gives 16 characters, the simulator's default
    // serial. For example, board 3 becomes "QVXSIM0000000003".
    char serial[32];
    std::snprintf(serial, sizeof serial, "QVXSIM%010d", board_);
    return serial;
  }

  // The frame number whose bytes equal `bytes`, or -1.
  int64_t MatchFrame(const std::vector<uint8_t>& bytes, uint64_t maxFrame = 4096) {
    std::vector<uint8_t> expected(bytes.size());
    for (uint64_t n = 0; n < maxFrame; ++n) {
      const int64_t size = qvxsim_expected_frame(board_, n, expected.data(), expected.size());
      if (size <= 0) return -1;
      if (static_cast<size_t>(size) == bytes.size() && expected == bytes) return static_cast<int64_t>(n);
    }
    return -1;
  }

  // The paths are sorted, so numbered outputs such as frame-000001 and frame-000002 come back in
  // capture order.
  std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
  }

  int board_ = 0;
};

// Turns a file's text into bytes, so that `MatchFrame` can compare it.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST_F(QuorvixTool, ListAndInfoDescribeTheBoard) {
  // `--sim usb2` makes the tool attach a board itself. After the reset it is board 1, hence the
  // serial ending in 1.
  const ToolResult list = RunTool({"list", "--sim", "usb2", "--json"});
  ASSERT_EQ(list.exit, 0) << list.err;
  const auto boards = nlohmann::json::parse(list.out);
  ASSERT_EQ(boards.size(), 1u);
  EXPECT_EQ(boards[0]["serial"], "QVXSIM0000000001");
  EXPECT_EQ(boards[0]["firmware"], "3.20");
  EXPECT_EQ(boards[0]["usb_board"], 2);
  EXPECT_EQ(boards[0]["logic_version"], 36);
  EXPECT_EQ(boards[0]["logic_date"], "2021-06-06");

  const ToolResult text = RunTool({"list", "--sim", "usb3"});
  ASSERT_EQ(text.exit, 0) << text.err;
  EXPECT_NE(text.out.find("serial QVXSIM"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("USB 3 board on a USB 3 link"), std::string::npos) << text.out;

  // A serial that is not printable is shown in hex.
  qvxsim_props p = qvxsim_default_props();
  // Only the first three bytes are set and the other 13 stay zero. The check looks for the first
  // three bytes, in hex, at the start.
  const uint8_t odd[16] = {0x01, 0xFF, 'A'};
  std::memcpy(p.serial, odd, sizeof odd);
  ASSERT_GT(qvxsim_attach(QVXSIM_KIND_USB3, &p), 0);
  // No `--sim` here: the tool finds the board the test attached directly.
  const ToolResult hex = RunTool({"list"});
  EXPECT_NE(hex.out.find("serial hex 01FF41"), std::string::npos) << hex.out;

  const std::string serial = Attach();
  const ToolResult info = RunTool({"info", "--serial", serial, "--json"});
  ASSERT_EQ(info.exit, 0) << info.err;
  const auto j = nlohmann::json::parse(info.out);
  EXPECT_EQ(j["cfg"]["u32Width"], 640);
  EXPECT_EQ(j["cfg"]["usbType"], USB_3);
  // The user data comes as a hex string, 2048 characters for 1024 bytes. Its last 32 characters
  // are the 16 serial bytes stored at 0x3F0..0x3FF, since 0x3F0 + 16 = 1024.
  const std::string userData = j["user_data"];
  ASSERT_EQ(userData.size(), 2048u);
  EXPECT_EQ(userData.substr(2048 - 32), j["serial_hex"]);
}

// For each format, two frames are captured as PNG and decoded with stb. The frame bytes are
// rebuilt from the decoded samples and must equal a frame the board sent, which shows that no bit
// was dropped.
TEST_F(QuorvixTool, SixteenBitAndEightBitPngKeepEveryBit) {
  const struct {
    uint32_t format;
    uint8_t pixelBytes;
    int widthFactor;  // the doubled formats carry two pixels per configured one
  } cases[] = {{FORMAT_MODE_RAW, 2, 1}, {FORMAT_MODE_MON, 1, 1}, {FORMAT_MODE_RAW_D, 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // A reset inside the loop gives each case its own board, so `MatchFrame` compares against the
    // right board's frames.
    qvxsim_reset();
    const std::string serial = Attach(c.format, c.pixelBytes);
    TempDir out;
    // The profile-less configuration follows the --sim options; here the board is the test's.
    const ToolResult r = RunTool({"capture", "--serial", serial, "--frames", "2", "--out", out.path(),
                                  "--sim-format", c.format == FORMAT_MODE_RAW ? "raw" : c.format == FORMAT_MODE_MON ? "mon" : "raw-d",
                                  "--sim-pixel-bytes", std::to_string(c.pixelBytes)});
    ASSERT_EQ(r.exit, 0) << r.err;
    const auto files = Files(out.path());
    ASSERT_EQ(files.size(), 2u);
    for (const std::string& file : files) {
      int w = 0, h = 0, channels = 0;
      std::vector<uint8_t> bytes;
      if (c.pixelBytes == 2) {
        stbi_us* px = stbi_load_16(file.c_str(), &w, &h, &channels, 0);
        ASSERT_NE(px, nullptr) << stbi_failure_reason();
        // `stbi_load_16` returns 16-bit samples in host order. Pushing the low byte first rebuilds
        // the frame's little-endian byte order.
        for (int i = 0; i < w * h; ++i) {  // back to the frame's little-endian samples
          bytes.push_back(px[i] & 0xFF);
          bytes.push_back(px[i] >> 8);
        }
        stbi_image_free(px);
      } else {
        stbi_uc* px = stbi_load(file.c_str(), &w, &h, &channels, 0);
        ASSERT_NE(px, nullptr) << stbi_failure_reason();
        bytes.assign(px, px + w * h);
        stbi_image_free(px);
      }
      EXPECT_EQ(channels, 1);
      // For RAW_D the PNG is 1280 pixels wide, twice the configured 640.
      EXPECT_EQ(w, 640 * c.widthFactor);
      EXPECT_EQ(h, 480);
      EXPECT_GE(MatchFrame(bytes), 0) << file << " is no frame the board sent";
    }
  }
}

// The pattern's colours: RGB565 red follows a ramp, green is row / 4, blue is column / 8;
// YUYV has neutral chroma, so its picture is grey.
TEST_F(QuorvixTool, RgbAndYuvBecomeColourPng) {
  // The tool attaches its own board here, so the test has no id to compare frames with. Instead it
  // checks the pattern's colours, and the first file is numbered 000001.
  for (const char* format : {"rgb", "yuv"}) {
    SCOPED_TRACE(format);
    TempDir out;
    const ToolResult r = RunTool({"capture", "--sim", "usb3", "--sim-format", format, "--sim-pixel-bytes", "2",
                                  "--frames", "1", "--out", out.path()});
    ASSERT_EQ(r.exit, 0) << r.err;
    int w = 0, h = 0, channels = 0;
    stbi_uc* px = stbi_load((out / "frame-000001.png").c_str(), &w, &h, &channels, 0);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    ASSERT_EQ(channels, 3);
    ASSERT_EQ(w, 640);
    // The pixels are interleaved 3-byte RGB, row by row.
    auto at = [&](int x, int y, int ch) { return px[(y * w + x) * 3 + ch]; };
    if (std::string(format) == "rgb") {
      EXPECT_EQ(at(0, 0, 1), 0);
      EXPECT_EQ(at(0, 0, 2), 0);
      // 31 is the 5-bit maximum, and 255 / 8 = 31.
      EXPECT_EQ(at(255, 0, 2), 255);  // blue 31 at column 255
      // 63 is the 6-bit maximum, and 255 / 4 = 63.
      EXPECT_EQ(at(0, 255, 1), 255);  // green 63 at row 255
    } else {
      // Neutral chroma means green and blue stay within 2 of red at each sampled point.
      for (int x : {0, 100, 300})
        for (int ch : {1, 2}) EXPECT_NEAR(at(x, 7, ch), at(x, 7, 0), 2);
    }
    stbi_image_free(px);
  }
}

// JPEG frames are written as .jpg files with their bytes unchanged, so each must match a board
// frame and also decode with djpeg, where `std::system` returning 0 means success. Each file also
// gets its own "wrote" line on stdout.
TEST_F(QuorvixTool, JpegAndRawFramesAreWrittenAsTheyCame) {
  const std::string serial = Attach(FORMAT_MODE_JPG, 1);
  TempDir out;
  ToolResult r = RunTool({"capture", "--serial", serial, "--frames", "2", "--out", out.path(), "--sim-format", "jpeg"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const auto files = Files(out.path());
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& file : files) {
    EXPECT_EQ(fs::path(file).extension(), ".jpg");
    EXPECT_GE(MatchFrame(Bytes(ReadText(file))), 0) << file;
    EXPECT_EQ(std::system(("djpeg " + file + " > /dev/null").c_str()), 0) << file;
    EXPECT_NE(r.out.find("wrote " + file), std::string::npos) << r.out;
  }

  qvxsim_reset();
  const std::string raw = Attach(FORMAT_MODE_RAW, 2);
  TempDir rawOut;
  // `single` with `--raw` writes the frame's bytes as they are, into a file numbered from 1.
  r = RunTool({"single", "--serial", raw, "--raw", "--out", rawOut.path()});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_GE(MatchFrame(Bytes(ReadText(rawOut / "single-000001.raw"))), 0);
}

TEST_F(QuorvixTool, StreamReportsRatesAndCtrlCEndsCleanly) {
  // At 100 fps over 1.3 s, the summary with fps and MB/s goes to stdout and the live frame count
  // goes to stderr.
  ToolResult r = RunTool({"stream", "--sim", "usb3", "--sim-fps", "100", "--seconds", "1.3"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("stream ended:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("fps"), std::string::npos);
  EXPECT_NE(r.out.find("MB/s"), std::string::npos);
  EXPECT_NE(r.err.find("frames"), std::string::npos) << "no live status: " << r.err;

  // Ctrl-C: the capture ends, the board is closed and the summary still printed. A stream
  // without limits ends normally that way; a capture short of its frames says so by its status.
  for (const bool capture : {false, true}) {
    SCOPED_TRACE(capture);
    qvxsim_reset();
    const std::string serial = Attach(FORMAT_MODE_RAW, 1, 20);
    TempDir out;
    const int board = board_;
    // The thread polls the status every 10 ms, for up to 3000 polls. Once the board streams, it
    // waits another 300 ms and then sends SIGINT to the test process itself. The id is captured by
    // value.
    std::thread interrupter([board] {
      // Once the board streams, the tool's handler is in place.
      qvxsim_status status{};
      for (int i = 0; i < 3000 && !status.streaming; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        qvxsim_status_of(board, &status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      kill(getpid(), SIGINT);
    });
    r = capture ? RunTool({"capture", "--serial", serial, "--frames", "1000", "--out", out.path(), "--quiet"})
                : RunTool({"stream", "--serial", serial});
    interrupter.join();
    // An interrupted capture with frames still to come exits with 130, the usual 128 + SIGINT; a
    // stream without limits exits with 0.
    EXPECT_EQ(r.exit, capture ? 130 : 0) << r.err;
    EXPECT_NE(r.out.find(capture ? "capture interrupted:" : "stream interrupted:"), std::string::npos) << r.out;
    qvxsim_status status{};
    qvxsim_status_of(board_, &status);
    EXPECT_EQ(status.streaming, 0);
    // Frames were sent before the board stopped, which shows that the interrupt came mid-stream
    // rather than before it began.
    EXPECT_GT(status.frames_sent, 0u);
  }
}

TEST_F(QuorvixTool, RegisterUserDataAndControlReachTheBoard) {
  const std::string serial = Attach();
  uint32_t value = 0;
  // Without `--width` or `--device`, a write goes to sensor device 0x20.
  ASSERT_EQ(RunTool({"reg", "write", "--serial", serial, "0x3012", "0x0456"}).exit, 0);
  qvxsim_i2c_read(board_, 0x20, 0x3012, &value);
  EXPECT_EQ(value, 0x456u);
  ToolResult r = RunTool({"reg", "read", "--serial", serial, "0x3012"});
  // The value read back is printed in hex without leading zeros.
  EXPECT_EQ(r.out, "0x456\n") << r.err;
  ASSERT_EQ(RunTool({"reg", "write", "--serial", serial, "--width", "16_32", "--device", "0x20", "0x3000", "0xDEADBEEF"}).exit, 0);
  qvxsim_i2c_read(board_, 0x20, 0x3000, &value);
  EXPECT_EQ(value, 0xDEADBEEFu);
  r = RunTool({"reg", "read", "--serial", serial, "--width", "8_8", "0"});  // board-logic version
  // 0x24 is 36, the logic version that `list` reports.
  EXPECT_EQ(r.out, "0x24\n") << r.err;

  // The space in the hex text is skipped, so four bytes land at offsets 30..33.
  ASSERT_EQ(RunTool({"userdata", "write", "--serial", serial, "--address", "30", "--hex", "0102 aabb"}).exit, 0);
  uint8_t area[1024];
  qvxsim_user_data(board_, area, sizeof area);
  EXPECT_EQ(std::vector<uint8_t>(area + 30, area + 34), (std::vector<uint8_t>{1, 2, 0xAA, 0xBB}));
  TempDir dir;
  // Sixteen bytes read from 0x3F0 are the serial, so the file holds the same text as `--serial`.
  ASSERT_EQ(RunTool({"userdata", "read", "--serial", serial, "--address", "0x3F0", "--length", "16", "--file", dir / "serial"}).exit, 0);
  EXPECT_EQ(ReadText(dir / "serial"), serial);

  // The script raises an error if `writeReg` returns nonzero, so a failed write fails the command.
  std::ofstream(dir / "gain.lua") << "function gain(v) if writeReg(0x3020, v * 2) ~= 0 then error('w') end end";
  // `--value` 50 is clamped to `--max` 20, and the script then writes 20 × 2 = 40.
  r = RunTool({"ctrl", "--serial", serial, "--script", dir / "gain.lua", "--name", "gain", "--value", "50", "--max", "20"});
  ASSERT_EQ(r.exit, 0) << r.err;
  qvxsim_i2c_read(board_, 0x20, 0x3020, &value);
  EXPECT_EQ(value, 40u);  // clamped to 20, doubled by the script
}

TEST_F(QuorvixTool, TriggerModesOnABoardThatSupportsThem) {
  // A USB 2 board is used: on the simulated USB 3 board, `trigger mode` fails with a firmware
  // error, as the failure cases show.
  const std::string serial = Attach(FORMAT_MODE_RAW, 2, 0, QVXSIM_KIND_USB2);
  ASSERT_EQ(RunTool({"trigger", "mode", "external", "--serial", serial}).exit, 0);
  qvxsim_status status{};
  qvxsim_status_of(board_, &status);
  EXPECT_EQ(status.external_trigger, 1);
  EXPECT_EQ(RunTool({"trigger", "soft", "--serial", serial}).exit, 0);
  const ToolResult ready = RunTool({"trigger", "ready", "--serial", serial});
  EXPECT_EQ(ready.exit, 0) << ready.err;
  // The ready count is printed as a decimal number of at most 255.
  EXPECT_LE(std::stoul(ready.out), 255u);
  EXPECT_EQ(RunTool({"trigger", "shot", "--serial", serial}).exit, 0);
  ASSERT_EQ(RunTool({"trigger", "mode", "continuous", "--serial", serial}).exit, 0);
  qvxsim_status_of(board_, &status);
  EXPECT_EQ(status.external_trigger, 0);
}

// Each .json file in the profiles folder must capture exactly one frame on a fresh simulated USB 3
// board, and there must be at least five such files.
TEST_F(QuorvixTool, ShippedProfilesLoadAndCapture) {
  const fs::path folder = fs::path(QUORVIX_SOURCE_DIR) / "profiles";
  int count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().string());
    ++count;
    qvxsim_reset();
    TempDir out;
    const ToolResult r = RunTool({"capture", "--sim", "usb3", "--profile", entry.path().string(), "--frames", "1",
                                  "--out", out.path()});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Files(out.path()).size(), 1u);
  }
  EXPECT_GE(count, 5);

  // The profile's sensor writes run, then its control with its initial value.
  const std::string serial = Attach();
  // `info` with a profile applies it; the expected register values come from that profile.
  ASSERT_EQ(RunTool({"info", "--serial", serial, "--profile", (folder / "sim-raw12.json").string()}).exit, 0);
  uint32_t value = 0;
  qvxsim_i2c_read(board_, 0x20, 0x301A, &value);
  EXPECT_EQ(value, 0x10D8u);
  qvxsim_i2c_read(board_, 0x20, 0x3012, &value);
  EXPECT_EQ(value, 800u);
}

TEST_F(QuorvixTool, FailuresNameTheStepAndTheResultCode) {
  TempDir dir;
  // `bad.json` fails validation and `broken.lua` does not parse. `file` is an ordinary file, so no
  // output folder can be made under it.
  std::ofstream(dir / "bad.json") << R"({"cfg": {"u32Width": 0, "u32Height": 480, "u8PixelBytes": 1, "emImageFmtMode": 0}})";
  std::ofstream(dir / "broken.lua") << "function broken(v) this is not lua end";
  std::ofstream(dir / "file") << "x";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"info"}, "no board found: USB_CAMERA_NOT_FOUND_DEVICE_ERROR (0xFF06)"},
      {{"info", "--sim", "usb3", "--index", "7"}, "no board with index 7: USB_CAMERA_NOT_FOUND_DEVICE_ERROR (0xFF06)"},
      {{"info", "--sim", "usb3", "--serial", "NOPE"}, "no board with serial NOPE: USB_CAMERA_NOT_FOUND_DEVICE_ERROR"},
      {{"info", "--sim", "usb3", "--profile", dir / "bad.json"}, "cfg.u32Width: must be 1..16384"},
      {{"info", "--sim", "usb3", "--profile", dir / "missing.json"}, "cannot read profile"},
      {{"reg", "read", "--sim", "usb3", "--width", "9_9", "1"}, "bad register width 9_9"},
      {{"reg", "write", "--sim", "usb3", "--width", "8_8", "0x100", "1"}, "register address 0x100 does not fit width 8_8"},
      {{"reg", "write", "--sim", "usb3", "--width", "16_8", "1", "0x100"}, "value 0x100 does not fit width 16_8"},
      {{"trigger", "mode", "external", "--sim", "usb3"}, "set mode failed: USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR (0xFF71)"},
      {{"userdata", "write", "--sim", "usb3", "--address", "1020", "--hex", "0102030405"}, "USB_USERDATA_ADDR_ERROR (0xFF61)"},
      {{"userdata", "write", "--sim", "usb3", "--hex", "12Z"}, "bad hex data"},
      {{"userdata", "write", "--sim", "usb3", "--address", "1000", "--file", "/dev/zero"}, "USB_USERDATA_ADDR_ERROR (0xFF61)"},
      {{"capture", "--sim", "usb3", "--out", dir / "file/sub"}, "output folder"},
      {{"capture", "--sim", "usb3", "--sim-fps", "1", "--frames", "3", "--timeout", "300", "--out", dir / "slow"},
       "no frame for 300 ms: USB_CAMERA_USB_TIMEOUT_ERROR (0xFF26)"},
      {{"ctrl", "--sim", "usb3", "--script", dir / "broken.lua", "--name", "broken", "--value", "1"}, "did not load"},
  };
  // Each case resets first, so `info` with no `--sim` finds no board. Every failure must exit with
  // 1 and print exactly one line on stderr.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.message);
    // For `userdata` at 1020 with 5 bytes, 1020 + 5 = 1025 runs past the 1024-byte area.
    qvxsim_reset();
    const ToolResult r = RunTool(c.args);
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }

  // A transfer time-out on the single-frame path: the board stalls past the wait.
  const std::string serial = Attach();
  // The stall of 3000 ms is far longer than the 50 ms `--timeout`, so the single-frame read times
  // out.
  qvxsim_stall(board_, 3000);
  const ToolResult r = RunTool({"single", "--serial", serial, "--timeout", "50", "--out", dir / "single"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("single frame failed: USB_CAMERA_USB_TIMEOUT_ERROR (0xFF26)"), std::string::npos) << r.err;
}

}  // namespace
