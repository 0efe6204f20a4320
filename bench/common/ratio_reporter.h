// Console output plus, at the end, each measured case as a ratio to its baseline
// measured in the same run.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quorvix::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // pairs: (measured case, baseline case), by benchmark name.
  using Pair = std::pair<std::string, std::string>;
  explicit RatioReporter(std::initializer_list<Pair> pairs)
      : ConsoleReporter(OO_Tabular), pairs_(pairs) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (!run.error_occurred) {
        times_[run.benchmark_name()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [measured, baseline] : pairs_) {
      auto m = times_.find(measured);
      auto b = times_.find(baseline);
      if (m == times_.end() || b == times_.end()) continue;
      if (b->second.first <= 0 || b->second.second <= 0) continue;
      std::printf("ratio %s / %s = %.2f (real time), %.2f (CPU time)\n", measured.c_str(),
                  baseline.c_str(), m->second.first / b->second.first,
                  m->second.second / b->second.second);
    }
  }

 private:
  std::vector<Pair> pairs_;
  std::map<std::string, std::pair<double, double>> times_;  // real, CPU
};

}  // namespace quorvix::bench
