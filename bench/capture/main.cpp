// Capture benchmarks with their ratios to memcpy measured in the same run.
#include <benchmark/benchmark.h>

#include "bench/capture/benches.h"

int main(int argc, char** argv) {
  std::vector<quorvix::bench::ThroughputRatioReporter::Pair> pairs;
  quorvix::bench::RegisterAssemblyBenchmarks(&pairs);
  quorvix::bench::RegisterCaptureBenchmarks(&pairs);
  benchmark::Initialize(&argc, argv);
  quorvix::bench::ThroughputRatioReporter reporter(pairs);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
