// The device object against the simulated driver: enumeration, open by index, the
// descriptor reads and the setting that becomes current.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/usb/test_device.h"
#include "usb/usb_board.h"

namespace quorvix::usb {
namespace {

using namespace testing;

// Copies a null-terminated UTF-16 field into a string, so EXPECT_EQ compares contents and not
// pointers.
std::u16string Text(const char16_t* field) { return std::u16string(field); }

// Each test attaches its own variant of TestDevice. TearDown releases whatever board is open and
// detaches every device, so nothing carries into the next test.
class UsbBoardTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (board_) board_->Release();
    sim::DetachAll();
  }
  // Plugs device in and opens device 0 of the board class.
  bool OpenOn(const std::shared_ptr<TestDevice>& device) {
    EXPECT_GT(sim::AttachDevice(device), 0);
    // false keeps the constructor from opening a device, so Open(0) is the explicit open and its
    // result is what the caller checks.
    board_ = std::make_unique<UsbBoard>(nullptr, kBoardInterfaceClass, false);
    return board_->Open(0);
  }
  std::unique_ptr<UsbBoard> board_;
};

// The two devices differ only in product id, 0x5678 against 0x9999, so productId shows which one
// is open.
TEST_F(UsbBoardTest, CountsBoardsAndOpensByIndex) {
  auto first = std::make_shared<TestDevice>();
  auto second = std::make_shared<TestDevice>();
  second->device = DeviceDescriptorBytes(0x0210, 64, 0x1234, 0x9999);
  sim::AttachDevice(first);
  sim::AttachDevice(second);
  board_ = std::make_unique<UsbBoard>(nullptr, kBoardInterfaceClass, true);
  EXPECT_EQ(board_->productId, 0x5678);  // open now: device 0

  EXPECT_EQ(board_->DeviceCount(), 2);
  // Index 2 is out of range for a count of 2. After the failed Open, deviceIndex reads 0 and the
  // handle is invalid, so device 0 is no longer held open.
  EXPECT_FALSE(board_->Open(2));
  EXPECT_EQ(board_->deviceIndex, 0);
  EXPECT_EQ(board_->deviceHandle, kInvalidHandle);
  ASSERT_TRUE(board_->Open(1));
  EXPECT_EQ(board_->deviceIndex, 1);
  EXPECT_EQ(board_->productId, 0x9999);

  // No simulated device reports the class Guid{{1}}, so a board of that class counts none.
  UsbBoard otherClass(nullptr, Guid{{1}}, false);
  EXPECT_EQ(otherClass.DeviceCount(), 0);
}

TEST_F(UsbBoardTest, ReadsIdentityStringsAndDriverQueries) {
  auto device = std::make_shared<TestDevice>();
  ASSERT_TRUE(OpenOn(device));
  EXPECT_EQ(board_->vendorId, 0x1234);
  EXPECT_EQ(board_->bcdUSB, 0x0210);
  EXPECT_EQ(board_->deviceDescriptor.bLength, 18);
  EXPECT_EQ(board_->languageId, 0x0409);
  EXPECT_EQ(Text(board_->manufacturer), u"Maker");
  EXPECT_EQ(Text(board_->product), u"Board");
  EXPECT_EQ(Text(board_->serialNumber), u"SN01");
  // These fields come from driver queries rather than from descriptors, so only non-empty and
  // nonzero are checked.
  EXPECT_GT(std::strlen(board_->driverText1), 0u);
  EXPECT_GT(std::strlen(board_->driverText2), 0u);
  EXPECT_NE(board_->driverVersion, 0u);
  EXPECT_EQ(board_->usbAddress, 1);
  // With the default linkSpeed of 2 the board reports high speed and not super speed; linkSpeed 4
  // in the generation test turns superSpeed on.
  EXPECT_TRUE(board_->highSpeed);
  EXPECT_FALSE(board_->superSpeed);
  EXPECT_EQ(std::strncmp(board_->devicePath, "/sim/", 5), 0);
  // String reads ask in the chosen language.
  for (const TestDevice::Read& read : device->descriptorReads) {
    if (read.type == 3 && read.index != 0) {
      EXPECT_EQ(read.languageId, 0x0409);
    }
  }
  // The control endpoint takes bMaxPacketSize0 of 64 from the device descriptor. The endpoint
  // count of 2 is the control endpoint plus the single bulk IN endpoint 0x81.
  EXPECT_EQ(board_->controlEndpoint->maxPacketSize, 64);
  EXPECT_EQ(board_->EndpointCount(), 2);

  // Close clears the handle and every endpoint pointer but leaves the object reusable.
  board_->Close();
  EXPECT_EQ(board_->deviceHandle, kInvalidHandle);
  EXPECT_EQ(board_->controlEndpoint, nullptr);
  EXPECT_EQ(board_->bulkInEndpoint, nullptr);
  EXPECT_EQ(board_->EndpointCount(), 0);
  EXPECT_TRUE(board_->Open(0));  // the object can be opened again
}

TEST_F(UsbBoardTest, ChoosesTheLanguageId) {
  // The cases show the rule: 0x0409 is chosen when it is listed, otherwise the first listed id,
  // and an empty list gives 0.
  const struct { Bytes list; uint16_t expected; } cases[] = {
      {LanguageIds({0x0407, 0x0409}), 0x0409},
      {LanguageIds({0x0407}), 0x0407},
      {LanguageIds({}), 0},
  };
  for (const auto& c : cases) {
    auto device = std::make_shared<TestDevice>();
    device->strings[0] = c.list;
    ASSERT_TRUE(OpenOn(device));
    EXPECT_EQ(board_->languageId, c.expected);
    // Each case releases the board and detaches the device, so the next OpenOn finds its own
    // device again at index 0.
    board_->Release();
    sim::DetachAll();
  }
}

TEST_F(UsbBoardTest, StringsThatCannotBeReadLeaveTheirFieldsUnchanged) {
  auto device = std::make_shared<TestDevice>();
  // A descriptor made only of its two header bytes carries no characters, so manufacturer stays
  // empty like the string the device stalls.
  device->strings[1] = Bytes{2, 3};
  device->strings.erase(2);  // a string the device stalls
  ASSERT_TRUE(OpenOn(device));
  EXPECT_EQ(Text(board_->manufacturer), u"");
  EXPECT_EQ(Text(board_->product), u"");
  EXPECT_EQ(Text(board_->serialNumber), u"SN01");

  // String index 0 means "no string": the LANGID list is not read as a serial number.
  auto noSerial = std::make_shared<TestDevice>();
  noSerial->device = DeviceDescriptorBytes(0x0210, 64, 0x1234, 0x5678, 1, 1, 2, 0);
  // The first board is released and its device detached before the second open, so index 0 is
  // noSerial.
  board_->Release();
  sim::DetachAll();
  ASSERT_TRUE(OpenOn(noSerial));
  EXPECT_EQ(Text(board_->serialNumber), u"");
  EXPECT_EQ(Text(board_->product), u"Board");
}

// From bcdUSB 0x0300 up, bMaxPacketSize0 is read as an exponent: 9 gives 1 << 9 = 512, and 40
// gives 0. Below 0x0300 the byte is used as it is. Only those newer devices have their BOS (type
// 15) read. Under the USB 2 rule the companion's burst of 15 is not applied, so the burst stays 0.
TEST_F(UsbBoardTest, UsbGenerationDecidesPacketSizeBosAndParseRule) {
  const struct {
    uint16_t bcdUSB;
    uint8_t maxPacket0;
    int32_t expectedMaxPacket;
    bool bosRead;
    uint8_t expectedBurst;
  } cases[] = {
      {0x0210, 64, 64, false, 0},  // USB 2 rule: the companion is a foreign descriptor
      {0x0300, 9, 512, true, 15},
      {0x0110, 8, 8, false, 15},   // not USB 2: companion rule
      {0x0320, 40, 0, true, 15},   // an exponent beyond any packet size gives none
  };
  for (const auto& c : cases) {
    auto device = std::make_shared<TestDevice>();
    device->device = DeviceDescriptorBytes(c.bcdUSB, c.maxPacket0, 0x1234, 0x5678);
    device->configurations = {
        ConfigurationSet({Interface(0, 0, 1), Endpoint(0x81, 2, 1024), Companion(15)})};
    device->bos = BosSet({SuperSpeedCapability()});
    // linkSpeed 4 makes every case super speed, so bcdUSB alone decides the packet size, the BOS
    // read and how companions are parsed.
    device->linkSpeed = 4;
    ASSERT_TRUE(OpenOn(device)) << c.bcdUSB;
    EXPECT_EQ(board_->maxPacketSize, c.expectedMaxPacket) << c.bcdUSB;
    EXPECT_EQ(device->CountReads(15) > 0, c.bosRead) << c.bcdUSB;
    EXPECT_EQ(board_->bos != nullptr, c.bosRead) << c.bcdUSB;
    ASSERT_NE(board_->bulkInEndpoint, nullptr);
    EXPECT_EQ(board_->bulkInEndpoint->maxBurst, c.expectedBurst) << c.bcdUSB;
    EXPECT_TRUE(board_->superSpeed);
    board_->Release();
    sim::DetachAll();
  }
}

// Interface 0 has two settings: setting 0 with one bulk IN endpoint, and setting 1 of class 0xFE
// with four endpoints. The device reports setting 1, so that setting's endpoints are bound. 0x82
// becomes bulk IN although 0x83 is bulk IN too, and the count of 5 is the control endpoint plus
// those four.
TEST_F(UsbBoardTest, BindsTheAlternateSettingTheDriverReports) {
  auto device = std::make_shared<TestDevice>();
  device->configurations = {ConfigurationSet(
      {Interface(0, 0, 1), Endpoint(0x81, 2, 512),
       Interface(0, 1, 4, 0xFE), Endpoint(0x02, 2, 512), Endpoint(0x82, 2, 512),
       Endpoint(0x83, 2, 512), Endpoint(0x84, 3, 64)})};
  device->alternateSetting = 1;
  ASSERT_TRUE(OpenOn(device));
  EXPECT_EQ(board_->interfaceIndex, 1);
  EXPECT_EQ(board_->interfaceClass, 0xFE);
  EXPECT_EQ(board_->settingCount, 2);
  const UsbConfigInfo& config = *board_->configurations[0];
  // Both settings carry 2, the number of alternate settings of interface 0.
  EXPECT_EQ(config.settings[0]->altSettingCount, 2);
  EXPECT_EQ(config.settings[1]->altSettingCount, 2);
  ASSERT_NE(board_->endpoints, nullptr);
  EXPECT_EQ(board_->endpoints[0], board_->controlEndpoint);
  ASSERT_NE(board_->bulkInEndpoint, nullptr);
  EXPECT_EQ(board_->bulkInEndpoint->address, 0x82);  // the first bulk IN of the setting
  EXPECT_EQ(board_->bulkOutEndpoint->address, 0x02);
  EXPECT_EQ(board_->interruptInEndpoint->address, 0x84);
  EXPECT_EQ(board_->isocInEndpoint, nullptr);
  EXPECT_EQ(board_->EndpointCount(), 5);
}

TEST_F(UsbBoardTest, FailedAlternateSettingRequestBindsNothingButOpens) {
  auto device = std::make_shared<TestDevice>();
  // The device reports -1 for its setting. The open still succeeds, but no endpoint array is built
  // and only the control endpoint exists.
  device->alternateSetting = -1;
  ASSERT_TRUE(OpenOn(device));
  EXPECT_EQ(board_->endpoints, nullptr);
  EXPECT_EQ(board_->bulkInEndpoint, nullptr);
  EXPECT_NE(board_->controlEndpoint, nullptr);
}

TEST_F(UsbBoardTest, MalformedDescriptorTablesCloseTheDeviceWithAMessage) {
  auto badConfig = std::make_shared<TestDevice>();
  // The endpoint descriptor has bLength 0, so the configuration cannot be walked. The board prints
  // the message to stderr, closes the handle and Open returns false.
  badConfig->configurations = {ConfigurationSet({Interface(0, 0, 1), Bytes{0, 5, 0x81, 2}})};
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(OpenOn(badConfig));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "Wrong Device Configuration: Please correct firmware descriptor table"),
            std::string::npos);
  EXPECT_EQ(board_->deviceHandle, kInvalidHandle);
  board_->Release();
  sim::DetachAll();

  auto badBos = std::make_shared<TestDevice>();
  // bcdUSB 0x0300 is needed here, because only from that version on is the BOS read at all. The
  // capability with bLength 0 then fails the BOS parse, and no bos is kept.
  badBos->device = DeviceDescriptorBytes(0x0300, 9, 0x1234, 0x5678);
  badBos->bos = BosSet({Bytes{0, 0x10, 2}});
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(OpenOn(badBos));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "Wrong BOS Descriptor: Please correct firmware BOS descriptor table"),
            std::string::npos);
  EXPECT_EQ(board_->deviceHandle, kInvalidHandle);
  EXPECT_EQ(board_->bos, nullptr);
}

// Unlike the malformed tables, a missing configuration makes Open fail with the handle still open,
// and Close is needed to clear it.
TEST_F(UsbBoardTest, DeviceWithoutConfigurationFailsToOpenButKeepsItsHandle) {
  auto device = std::make_shared<TestDevice>();
  device->configurations.clear();
  EXPECT_FALSE(OpenOn(device));
  EXPECT_NE(board_->deviceHandle, kInvalidHandle);  // the caller closes it
  board_->Close();
  EXPECT_EQ(board_->deviceHandle, kInvalidHandle);
}

// A backend with one device whose path is all it serves: every request fails.
class PathOnlyBackend final : public DriverBackend {
 public:
  explicit PathOnlyBackend(std::string path) : path_(std::move(path)) {}
  // One device with path path_. Open returns this object as the handle, and only for exactly that
  // path; any other path gets error 2.
  uint32_t DeviceCount() override { return 1; }
  bool DevicePath(uint32_t, std::string* path) override {
    *path = path_;
    return true;
  }
  void* Open(const char* path, uint32_t* error) override {
    if (path_ == path) return this;
    *error = 2;
    return nullptr;
  }
  void Close(void*) override {}
  // Every request fails with error 31, so the board can open the path but can read no descriptor.
  bool IoControl(void*, uint32_t, void*, uint32_t, void*, uint32_t, uint32_t*,
                 platform::CompletionRecord*, uint32_t* error) override {
    *error = 31;
    return false;
  }

 private:
  std::string path_;
};

// An 80-character path fits devicePath and is copied whole. A 256-character one does not fit, so
// Open refuses before any open: it sets lastError, leaves deviceIndex at 0 and leaves index 255
// holding the terminator.
TEST(UsbBoardPath, PathIsCopiedWholeOrTheOpenIsRefused) {
  const std::string path80(80, 'p');
  PathOnlyBackend fits(path80);
  RegisterBackend(&fits, false);
  UsbBoard board(nullptr, kBoardInterfaceClass, true);
  EXPECT_EQ(std::string(board.devicePath), path80);
  EXPECT_NE(board.deviceHandle, kInvalidHandle);  // opened; no configuration could be read
  board.Release();
  // The backend is unregistered only after Release, and the next registration then makes tooLong
  // the backend that serves device 0.
  UnregisterBackend(&fits);

  PathOnlyBackend tooLong(std::string(256, 'q'));
  RegisterBackend(&tooLong, false);
  EXPECT_FALSE(board.Open(0));
  EXPECT_EQ(board.deviceHandle, kInvalidHandle);
  EXPECT_EQ(board.deviceIndex, 0);
  EXPECT_NE(board.lastError, 0u);
  EXPECT_EQ(board.devicePath[255], '\0');
  UnregisterBackend(&tooLong);
}

}  // namespace
}  // namespace quorvix::usb
