// The configuration and BOS parses on raw sets: the tree they build, and the malformed
// sets they refuse without reading outside the bytes given.
#include <gtest/gtest.h>

#include "tests/usb/descriptor_builder.h"
#include "usb/descriptor_parse.h"

namespace quorvix::usb {
namespace {

using namespace testing;

Bytes Concat(std::initializer_list<Bytes> parts) {
  // Joins the parts with no header, unlike ConfigurationSet.
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

bool Parse(const Bytes& set, ParseRule rule, UsbConfigInfo* config) {
  // An exact-size heap copy, so that ASan sees any read past the set.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[set.size()]);
  std::copy(set.begin(), set.end(), copy.get());
  // The device handle passed is kInvalidHandle, so the endpoints the parse builds are tied to no
  // open device.
  return ParseConfiguration(copy.get(), set.size(), rule, kInvalidHandle, config);
}

TEST(ConfigurationParse, BuildsSettingsWithTypedEndpointsAndAlternateCounts) {
  // Interface 0 has alternates 0 and 1, holding one and four endpoints, and interface 1 has one
  // setting with none; a 5-byte type 0x24 descriptor follows the first endpoint and a 4-byte type
  // 0x25 one sits among the second setting's endpoints.
  const Bytes set = ConfigurationSet(
      {Interface(0, 0, 1), Endpoint(0x81, 2, 512),
       Bytes{5, 0x24, 1, 2, 3},  // a class-specific descriptor between the endpoints
       Interface(0, 1, 4), Endpoint(0x82, 1, 1024), Bytes{4, 0x25, 0, 0}, Endpoint(0x83, 3, 64),
       Endpoint(0x04, 0, 64), Endpoint(0x85, 5, 64), Interface(1, 0, 0)});
  UsbConfigInfo config;
  ASSERT_TRUE(Parse(set, ParseRule::Usb2, &config));
  ASSERT_EQ(config.settingCount, 3);
  EXPECT_EQ(config.wTotalLength, set.size());
  // altSettingCount is the number of alternates of the same interface number, so both settings of
  // interface 0 report 2.
  EXPECT_EQ(config.settings[0]->altSettingCount, 2);
  EXPECT_EQ(config.settings[1]->altSettingCount, 2);
  EXPECT_EQ(config.settings[2]->altSettingCount, 1);
  // Setting 0 counts only its interface and endpoint, 9 + 7 = 16, leaving out the 5-byte class
  // descriptor after its last endpoint, while setting 1 counts the 4-byte one lying between its
  // endpoints.
  EXPECT_EQ(config.settings[0]->totalLength, 9 + 7);

  const UsbInterfaceInfo& alt1 = *config.settings[1];
  EXPECT_EQ(alt1.endpoints[0], nullptr);  // place 0 waits for the control endpoint
  // Endpoints take places from 1 in descriptor order, and bmAttributes 1, 3 and 0 give
  // isochronous, interrupt and control objects.
  EXPECT_NE(dynamic_cast<IsocEndpoint*>(alt1.endpoints[1]), nullptr);
  EXPECT_NE(dynamic_cast<InterruptEndpoint*>(alt1.endpoints[2]), nullptr);
  EXPECT_NE(dynamic_cast<ControlEndpoint*>(alt1.endpoints[3]), nullptr);
  EXPECT_EQ(alt1.endpoints[4], nullptr);  // bmAttributes 5 is no type the object models
  EXPECT_EQ(alt1.totalLength, 9 + 4 * 7 + 4);
}

TEST(ConfigurationParse, CompanionFollowsItsEndpointOnlyUnderTheCompanionRule) {
  const Bytes set = ConfigurationSet(
      {Interface(0, 0, 2), Endpoint(0x81, 2, 1024), Companion(15), Endpoint(0x02, 2, 1024)});
  UsbConfigInfo withCompanion;
  ASSERT_TRUE(Parse(set, ParseRule::Companion, &withCompanion));
  const UsbInterfaceInfo& s = *withCompanion.settings[0];
  EXPECT_EQ(s.endpoints[1]->maxBurst, 15);
  // maxBurst 15 means 16 packets per burst: 1024 * (15 + 1) = 16384.
  EXPECT_EQ(s.endpoints[1]->maxPacketSize, 16384);
  EXPECT_EQ(s.endpoints[2]->address, 0x02);  // the companion took no place
  // The companion's six bytes count toward the setting's length under this rule.
  EXPECT_EQ(s.totalLength, 9 + 7 + 6 + 7);

  UsbConfigInfo usb2;
  // Under Usb2 the companion is passed over like any other descriptor, so it neither sets maxBurst
  // nor pushes the second endpoint out of place 2.
  ASSERT_TRUE(Parse(set, ParseRule::Usb2, &usb2));
  EXPECT_EQ(usb2.settings[0]->endpoints[1]->maxBurst, 0);
  EXPECT_EQ(usb2.settings[0]->endpoints[1]->maxPacketSize, 1024);
  EXPECT_EQ(usb2.settings[0]->endpoints[2]->address, 0x02);
}

TEST(ConfigurationParse, StopsAtEightSettings) {
  Bytes parts;
  // Ten alternates of interface 0, each with one bulk endpoint.
  for (uint8_t i = 0; i < 10; ++i) {
    const Bytes s = Concat({Interface(0, i, 1), Endpoint(0x81, 2, 512)});
    parts.insert(parts.end(), s.begin(), s.end());
  }
  UsbConfigInfo config;
  // The set is still accepted; settings past the eighth are dropped rather than refused.
  ASSERT_TRUE(Parse(ConfigurationSet({parts}), ParseRule::Usb2, &config));
  EXPECT_EQ(config.settingCount, 8);
  EXPECT_EQ(config.settings[7]->bAlternateSetting, 7);
  // altSettingCount counts only the kept settings, 8 rather than 10.
  EXPECT_EQ(config.settings[0]->altSettingCount, 8);
}

TEST(ConfigurationParse, RefusesMalformedSets) {
  Bytes tooManyEndpoints = Interface(0, 0, 32);
  for (int i = 0; i < 32; ++i) {
    // Addresses repeat over 0x81 to 0x8F; what is refused is the count of 32, not the repeats.
    const Bytes e = Endpoint(static_cast<uint8_t>(0x81 + i % 15), 2, 512);
    tooManyEndpoints.insert(tooManyEndpoints.end(), e.begin(), e.end());
  }
  Bytes shortTotal = ConfigurationSet({Interface(0, 0, 0)});
  // A wTotalLength of 5 is smaller than the 9-byte header.
  shortTotal[2] = 5;
  Bytes longTotal = ConfigurationSet({Interface(0, 0, 0)});
  // The low byte goes from 18 to 28 with no carry, claiming 10 bytes that are not there.
  longTotal[2] += 10;
  Bytes shortHeader = ConfigurationSet({Interface(0, 0, 0)});
  // bLength 4 is shorter than the 9-byte header, though the bytes are all present.
  shortHeader[0] = 4;

  const struct { const char* name; Bytes set; ParseRule rule; } cases[] = {
      {"zero-length descriptor", ConfigurationSet({Interface(0, 0, 0), Bytes{0, 0x24, 0, 0}}), ParseRule::Usb2},
      {"zero-length where an endpoint is due", ConfigurationSet({Interface(0, 0, 1), Bytes{0, 5, 0, 0}}), ParseRule::Usb2},
      {"descriptor past wTotalLength", ConfigurationSet({Interface(0, 0, 0), Bytes{10, 0x24, 1, 2}}), ParseRule::Usb2},
      {"wTotalLength shorter than the header", shortTotal, ParseRule::Usb2},
      {"wTotalLength beyond the bytes", longTotal, ParseRule::Usb2},
      {"header bLength below 9", shortHeader, ParseRule::Usb2},
      {"fewer bytes than a header", Bytes{9, 2, 9, 0}, ParseRule::Usb2},
      {"more than 31 endpoints", ConfigurationSet({tooManyEndpoints}), ParseRule::Usb2},
      {"short interface descriptor", ConfigurationSet({Bytes{7, 4, 0, 0, 0, 0, 0}}), ParseRule::Usb2},
      {"short endpoint descriptor", ConfigurationSet({Interface(0, 0, 1), Bytes{6, 5, 0x81, 2, 0, 2}}), ParseRule::Usb2},
      {"endpoints announced but missing", ConfigurationSet({Interface(0, 0, 2), Endpoint(0x81, 2, 512)}), ParseRule::Usb2},
      {"short companion", ConfigurationSet({Interface(0, 0, 1), Endpoint(0x81, 2, 1024), Bytes{4, 0x30, 0, 0}}), ParseRule::Companion},
  };
  for (const auto& c : cases) {
    // A fresh config for each case keeps one refusal from seeing what an earlier case left behind.
    UsbConfigInfo config;
    EXPECT_FALSE(Parse(c.set, c.rule, &config)) << c.name;
  }
}

TEST(BosParse, ReadsTheThreeCapabilitiesAndSkipsOthers) {
  // The 4-byte capability of type 9 is none of the three read, so it must be passed over without
  // failing the parse.
  const Bytes set = BosSet({Usb20Extension(0x1E), Bytes{4, 0x10, 9, 0}, SuperSpeedCapability(),
                            ContainerId(0x5A)});
  UsbBosInfo bos;
  ASSERT_TRUE(ParseBos(set.data(), set.size(), &bos));
  // bNumDeviceCaps is taken as stored, so the skipped capability still counts among the 4.
  EXPECT_EQ(bos.bNumDeviceCaps, 4);
  ASSERT_TRUE(bos.usb20Extension);
  EXPECT_EQ(bos.usb20Extension->bmAttributes, 0x1Eu);
  ASSERT_TRUE(bos.superSpeedCap);
  EXPECT_EQ(bos.superSpeedCap->wSpeedsSupported, 0x0E);
  EXPECT_EQ(bos.superSpeedCap->bU1DevExitLat, 10);
  EXPECT_EQ(bos.superSpeedCap->wU2DevExitLat, 0x07FF);
  ASSERT_TRUE(bos.containerId);
  // Index 15 is the last of the sixteen fill bytes, so the whole identifier was copied.
  EXPECT_EQ(bos.containerId->containerId[15], 0x5A);
}

TEST(BosParse, RefusesMalformedSetsAndAcceptsEmptyOnes) {
  Bytes noCaps = BosSet({});
  UsbBosInfo empty;
  // A 5-byte header announcing no capabilities is accepted.
  EXPECT_TRUE(ParseBos(noCaps.data(), noCaps.size(), &empty));
  Bytes totalBelowHeader = BosSet({Usb20Extension(0)});
  totalBelowHeader[2] = 3;  // wTotalLength < bLength: no capabilities are read
  // empty is reused here, so the check below depends on this parse leaving usb20Extension unset.
  EXPECT_TRUE(ParseBos(totalBelowHeader.data(), totalBelowHeader.size(), &empty));
  EXPECT_FALSE(empty.usb20Extension);

  Bytes zeroHeader = BosSet({Usb20Extension(0)});
  zeroHeader[0] = 0;
  Bytes missingCap = BosSet({Usb20Extension(0)});
  // bNumDeviceCaps now says 2 while only one capability follows.
  missingCap[4] = 2;
  Bytes longTotal = BosSet({Usb20Extension(0)});
  // wTotalLength goes from 5 + 7 = 12 to 13, one byte past the set.
  longTotal[2] += 1;
  const struct { const char* name; Bytes set; } cases[] = {
      {"zero-length header", zeroHeader},
      {"capability of length 0", BosSet({Bytes{0, 0x10, 2}})},
      {"capability past wTotalLength", BosSet({Bytes{12, 0x10, 2, 0, 0, 0, 0}})},
      {"announced capability missing", missingCap},
      {"wTotalLength beyond the bytes", longTotal},
      {"short USB 2.0 extension", BosSet({Bytes{5, 0x10, 2, 0, 0}})},
      {"short container id", BosSet({Bytes{8, 0x10, 4, 0, 1, 2, 3, 4}})},
      {"fewer bytes than a header", Bytes{5, 0x0F, 5}},
  };
  for (const auto& c : cases) {
    // As in Parse, each case is copied into a heap buffer of exactly its size, so a read past the
    // end lands outside the allocation.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[c.set.size()]);
    std::copy(c.set.begin(), c.set.end(), copy.get());
    UsbBosInfo bos;
    EXPECT_FALSE(ParseBos(copy.get(), c.set.size(), &bos)) << c.name;
  }
}

}  // namespace
}  // namespace quorvix::usb
