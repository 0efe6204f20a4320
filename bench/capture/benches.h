// The capture benchmarks, registered by main with their baselines.
#pragma once
#include <vector>

#include "bench/capture/throughput_ratio.h"

namespace quorvix::bench {

void RegisterAssemblyBenchmarks(std::vector<ThroughputRatioReporter::Pair>* pairs);
void RegisterCaptureBenchmarks(std::vector<ThroughputRatioReporter::Pair>* pairs);

}  // namespace quorvix::bench
