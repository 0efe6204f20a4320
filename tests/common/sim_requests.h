// The control requests a virtual board has logged, read through the boards' C interface.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "sim/quorvix_sim.h"

namespace quorvix::sim_requests {

// Every logged request of `board`, oldest first; empty for an unknown board.
inline std::vector<qvxsim_request> LoggedRequests(int board) {
  const int64_t count = qvxsim_requests(board, nullptr, 0);
  std::vector<qvxsim_request> log(count > 0 ? static_cast<size_t>(count) : 0);
  // The log may have grown in between: keep only the entries copied.
  const int64_t total = qvxsim_requests(board, log.data(), log.size());
  log.resize(std::min(log.size(), total > 0 ? static_cast<size_t>(total) : 0));
  return log;
}

}  // namespace quorvix::sim_requests
