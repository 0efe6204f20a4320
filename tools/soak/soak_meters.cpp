/*
 * Meters for the soak run. CodeTally buckets result codes into lock-free counters that the capture
 * and lifecycle paths add to from several threads, and renders them as text for the report.
 * ReadMemory reports resident and peak memory from the platform's own counters, and the clock
 * helpers turn thread, process and monotonic clocks into seconds as doubles.
 */
#include "tools/soak/soak_meters.h"

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tools/support/result_codes.h"

namespace quorvix::soak {

void CodeTally::Add(uint32_t code) {
  // Only 0xFF00..0xFFFF is bucketed, by its low byte: 0xFF03 goes to counts_[3], while 0x1FF03 and
  // 0x0003 go to other_. Relaxed order suffices because the counts are read only for the report.
  if ((code & 0xFF00u) == 0xFF00u && code <= 0xFFFFu) counts_[code & 0xFFu].fetch_add(1, std::memory_order_relaxed);
  else other_.fetch_add(1, std::memory_order_relaxed);
}

std::string CodeTally::Describe() const {
  std::string text;
  auto add = [&](const std::string& name, uint64_t n) {
    if (n == 0) return;
    if (!text.empty()) text += ", ";
    text += name + " " + std::to_string(n);
  };
  // Walks buckets in code order; the lambda skips zero counts, and a code with no known name is
  // shown as hex, such as "0xFF2A 4".
  for (uint32_t i = 0; i < counts_.size(); ++i) {
    const uint32_t code = 0xFF00u | i;
    const char* name = quorvix_result_name(code);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04X", code);
    add(name != nullptr ? name : hex, counts_[i].load());
  }
  add("other", other_.load());
  return text.empty() ? "none" : text;
}

#ifdef _WIN32
Memory ReadMemory() {
  Memory m;
  PROCESS_MEMORY_COUNTERS counters{};
  // When the query fails, both fields stay 0.
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    m.rssKb = static_cast<long>(counters.WorkingSetSize / 1024);
    m.peakKb = static_cast<long>(counters.PeakWorkingSetSize / 1024);
  }
  return m;
}
#else
Memory ReadMemory() {
  Memory m;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Lines look like "VmRSS:   1234 kB"; atol skips the spaces after the 6-character tag and
    // stops at " kB", so the value is already in kB. An unreadable file leaves both at 0.
    if (line.rfind("VmRSS:", 0) == 0) m.rssKb = std::atol(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) m.peakKb = std::atol(line.c_str() + 6);
  }
  return m;
}
#endif

static double Seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double ThreadCpuSeconds() { return Seconds(CLOCK_THREAD_CPUTIME_ID); }
double MonotonicSeconds() { return Seconds(CLOCK_MONOTONIC); }

#ifdef _WIN32
double ProcessCpuSeconds() { return Seconds(CLOCK_PROCESS_CPUTIME_ID); }
#else
double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // User plus system CPU time, with microseconds converted to seconds.
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return s(u.ru_utime) + s(u.ru_stime);
}
#endif

}  // namespace quorvix::soak
