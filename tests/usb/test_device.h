// A virtual device for the transport tests: descriptors and answers set per test, a log
// of the requests it saw, and access to the bus so a test can play the device's side.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/sim_driver.h"
#include "sim/virtual_device.h"
#include "tests/usb/descriptor_builder.h"

namespace quorvix::usb::testing {

class TestDevice : public sim::VirtualDevice {
 public:
  Bytes device = DeviceDescriptorBytes(0x0210, 64, 0x1234, 0x5678);
  std::vector<Bytes> configurations{
      ConfigurationSet({Interface(0, 0, 1), Endpoint(0x81, 2, 512)})};
  Bytes bos;
  std::map<uint8_t, Bytes> strings{{0, LanguageIds({0x0409})},
                                   {1, StringDescriptor("Maker")},
                                   {2, StringDescriptor("Board")},
                                   {3, StringDescriptor("SN01")}};
  uint32_t linkSpeed = 2;
  int alternateSetting = 0;
  // Vendor and class requests: answer with these bytes (IN) or stall when stall is set.
  Bytes controlAnswer;
  bool stall = false;

  std::vector<uint8_t> Descriptor(uint8_t type, uint8_t index, uint16_t languageId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    descriptorReads.push_back({type, index, languageId});
    switch (type) {
      case 1: return device;
      case 2: return index < configurations.size() ? configurations[index] : Bytes{};
      case 3: {
        auto it = strings.find(index);
        return it == strings.end() ? Bytes{} : it->second;
      }
      case 15: return bos;
      default: return {};
    }
  }
  uint32_t LinkSpeed() override { return linkSpeed; }
  int AlternateSetting() override { return alternateSetting; }
  int ControlRequest(const sim::SetupPacket& setup, uint8_t* data) override {
    std::lock_guard<std::mutex> lock(mutex_);
    setups.push_back(setup);
    if (stall) return -1;
    if (setup.bmRequestType & 0x80) {
      const size_t n = std::min<size_t>(controlAnswer.size(), setup.wLength);
      std::copy(controlAnswer.begin(), controlAnswer.begin() + n, data);
      return static_cast<int>(n);
    }
    received.assign(data, data + setup.wLength);
    return setup.wLength;
  }
  void Plugged(sim::DeviceBus* b) override { bus = b; }
  void Unplugged() override { unplugged = true; }

  struct Read { uint8_t type, index; uint16_t languageId; };
  std::vector<Read> descriptorReads;
  std::vector<sim::SetupPacket> setups;
  Bytes received;
  sim::DeviceBus* bus = nullptr;
  std::atomic<bool> unplugged{false};

  int CountReads(uint8_t type) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const Read& r : descriptorReads) n += r.type == type;
    return n;
  }

 private:
  std::mutex mutex_;
};

}  // namespace quorvix::usb::testing
