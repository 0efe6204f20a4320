// Console output plus, at the end, the throughput of each measured case as a ratio to its
// baseline measured in the same run: their "GBps" counters (payload bytes per second).
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quorvix::bench {

// Payload bytes as a rate counter in GB/s.
inline benchmark::Counter GigabytesPerSecond(double bytes) {
  return benchmark::Counter(bytes / 1e9, benchmark::Counter::kIsRate);
}

class ThroughputRatioReporter : public benchmark::ConsoleReporter {
 public:
  using Pair = std::pair<std::string, std::string>;  // (measured, baseline) benchmark names
  explicit ThroughputRatioReporter(std::vector<Pair> pairs)
      : ConsoleReporter(OO_Tabular), pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions, the median stands for the case.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!run.error_occurred && (run.run_type == Run::RT_Iteration || median)) {
        auto it = run.counters.find("GBps");
        // Keyed by the registered name, without the "/real_time" and similar suffixes.
        const std::string name = run.benchmark_name();
        if (it != run.counters.end()) rates_[name.substr(0, name.find('/'))] = it->second.value;
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [measured, baseline] : pairs_) {
      auto m = rates_.find(measured);
      auto b = rates_.find(baseline);
      if (m == rates_.end() || b == rates_.end() || b->second <= 0) continue;
      std::printf("throughput %s %.2f GB/s, %s %.2f GB/s, ratio %.2f\n", measured.c_str(),
                  m->second, baseline.c_str(), b->second, m->second / b->second);
    }
  }

 private:
  std::vector<Pair> pairs_;
  std::map<std::string, double> rates_;  // GB/s
};

}  // namespace quorvix::bench
