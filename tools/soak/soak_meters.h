// What the soak measures besides frames: result codes by name, memory and CPU time.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace quorvix::soak {

// Counts of the result codes calls returned; codes are 0xFFxx, anything else is "other".
class CodeTally {
 public:
  void Add(uint32_t code);
  // "NAME count, ..." in code order, or "none".
  std::string Describe() const;

 private:
  std::array<std::atomic<uint64_t>, 256> counts_{};
  std::atomic<uint64_t> other_{0};
};

struct Memory {
  long rssKb = 0;   // resident now
  long peakKb = 0;  // high-water mark since start
};
Memory ReadMemory();

// CPU seconds of the calling thread, and of the whole process.
double ThreadCpuSeconds();
double ProcessCpuSeconds();

double MonotonicSeconds();

}  // namespace quorvix::soak
