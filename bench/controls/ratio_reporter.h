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
      if (!run.error_occurred) cpuNs_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [measured, baseline] : pairs_) {
      auto m = cpuNs_.find(measured);
      auto b = cpuNs_.find(baseline);
      if (m == cpuNs_.end() || b == cpuNs_.end() || b->second <= 0) continue;
      std::printf("ratio %s / %s = %.2f\n", measured.c_str(), baseline.c_str(),
                  m->second / b->second);
    }
  }

 private:
  std::vector<Pair> pairs_;
  std::map<std::string, double> cpuNs_;
};

}  // namespace quorvix::bench
