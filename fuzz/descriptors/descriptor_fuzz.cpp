// Feeds arbitrary configuration and BOS sets through the parses. The first byte picks
// the parse (bit 0: BOS, bit 1: companion rule); the rest is the set. After a parse the
// whole tree is walked, so that a dangling or misplaced endpoint shows up too.
#include <cstddef>
#include <cstdint>

#include "usb/descriptor_parse.h"

using namespace quorvix::usb;

namespace {

volatile uint32_t gSink;

void Walk(const UsbConfigInfo& config) {
  uint32_t sum = config.settingCount;
  for (int s = 0; s < config.settingCount && s < kMaxSettings; ++s) {
    const UsbInterfaceInfo* setting = config.settings[s].get();
    if (setting == nullptr) __builtin_trap();  // every counted setting is stored
    sum += setting->altSettingCount + setting->totalLength;
    for (const UsbEndpoint* endpoint : setting->endpoints) {
      if (endpoint != nullptr) sum += endpoint->address + endpoint->maxPacketSize;
    }
  }
  gSink = sum;
}

void Walk(const UsbBosInfo& bos) {
  uint32_t sum = bos.bNumDeviceCaps;
  if (bos.containerId) sum += bos.containerId->containerId[15];
  if (bos.usb20Extension) sum += bos.usb20Extension->bmAttributes;
  if (bos.superSpeedCap) sum += bos.superSpeedCap->wU2DevExitLat;
  gSink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const uint8_t* set = data + 1;
  const size_t length = size - 1;
  if (mode & 1) {
    UsbBosInfo bos;
    if (ParseBos(set, length, &bos)) Walk(bos);
  } else {
    UsbConfigInfo config;
    const ParseRule rule = (mode & 2) ? ParseRule::Companion : ParseRule::Usb2;
    if (ParseConfiguration(set, length, rule, kInvalidHandle, &config)) Walk(config);
  }
  return 0;
}
