// Random trials of the fault tests: how many (QUORVIX_FAULT_TRIALS, else the small count
// ctest runs), the seed (QUORVIX_FAULT_SEED to repeat a run), and a tally of outcomes
// printed as one "[campaign]" line per case for run_campaign.sh.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>

#include "camera/usb_camera_lib.h"

namespace quorvix::faults {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

inline int Trials(int ctestCount) {
  const char* text = std::getenv("QUORVIX_FAULT_TRIALS");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : ctestCount;
}

inline uint32_t Seed() {
  if (const char* text = std::getenv("QUORVIX_FAULT_SEED")) {
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  }
  return std::random_device{}();
}

inline long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<Ms>(Clock::now() - start).count();
}

// Result codes by name for the tally; counts (0..255) as "frames".
inline std::string CodeName(Uint32 r) {
  switch (r) {
    case USB_CAMERA_NO_ERROR: return "ok";
    case USB_CAMERA_USB_CREATE_ERROR: return "create_error";
    case USB_CAMERA_VR_COMMAND_ERROR: return "vr_command_error";
    case USB_CAMERA_USB_TASK_ERROR: return "task_error";
    case USB_CAMERA_USB_TIMEOUT_ERROR: return "timeout";
    case USB_CAMERA_DATA_LEN_ERROR: return "data_len_error";
    case USB_CAMERA_FRAME_INDEX_ERROR: return "frame_index_error";
    case USB_CAMERA_READ_EMPTY_ERROR: return "read_empty";
    default: return r < 0x100 ? "frames" : "code_" + std::to_string(r);
  }
}

// Counts outcomes of the trials of one case and prints them when it goes out of scope.
class Tally {
 public:
  explicit Tally(std::string name) : name_(std::move(name)), seed_(Seed()), random_(seed_) {
    std::printf("[campaign] %s seed=%u\n", name_.c_str(), seed_);
  }
  ~Tally() {
    std::string line = "[campaign] " + name_ + ": trials=" + std::to_string(trials_);
    for (const auto& [key, count] : counts_) line += " " + key + "=" + std::to_string(count);
    line += " worst_ms=" + std::to_string(worstMs_);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  void Trial() { ++trials_; }
  void Add(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[key];
  }
  void Latency(long long ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ms > worstMs_) worstMs_ = ms;
  }
  // Uniform in [low, high].
  uint32_t Pick(uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(random_);
  }
  uint32_t seed() const { return seed_; }

 private:
  std::string name_;
  uint32_t seed_;
  std::mt19937 random_;
  std::mutex mutex_;
  std::map<std::string, int> counts_;
  int trials_ = 0;
  long long worstMs_ = 0;
};

}  // namespace quorvix::faults
