// quorvix_soak: captures from virtual boards for a given time while faults strike at random
// moments (stalls, short, long and torn frames, unplug and replug), checks every frame
// byte for byte and reports frames, bytes, result codes, corrupted frames, memory over time
// and CPU time. With --pace-mbps the board streams at that rate and the report gives the
// library's own CPU time (capture and reader threads, frame checks excluded) as a share of
// one core. Exits non-zero when a frame was corrupted or a close failed.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>

#include "sim/quorvix_sim.h"
#include "tools/soak/soak_meters.h"
#include "tools/soak/soak_session.h"

namespace quorvix::soak {
namespace {

struct Options {
  double seconds = 10;
  double paceMbps = 0;  // 0: the board streams as fast as the host takes transfers
  bool faults = true;
  double reportSeconds = 60;
  uint32_t seed = std::random_device{}();
  Geometry geometry;
};

struct FaultCounts {
  uint64_t stalls = 0, frameFaults = 0, unplugs = 0;
};

class Run {
 public:
  explicit Run(const Options& o) : o_(o), random_(o.seed) {
    // At least one frame a second: a rate that rounds to 0 would mean unpaced.
    if (o.paceMbps > 0)
      fps_ = std::max<uint32_t>(
          1, static_cast<uint32_t>(o.paceMbps * 1e6 / static_cast<double>(o.geometry.FrameBytes()) + 0.5));
  }

  int Main() {
    std::printf("soak: %.0f s, %ux%u x %u bytes, %s, faults %s, seed %u\n", o_.seconds,
                o_.geometry.width, o_.geometry.height, o_.geometry.pixelBytes,
                fps_ != 0 ? ("paced at " + std::to_string(fps_) + " frames/s").c_str() : "unpaced",
                o_.faults ? "on" : "off", o_.seed);
    start_ = MonotonicSeconds();
    Plug();
    double nextFault = start_ + Pick(0.5, 4.0);
    double nextReport = start_ + o_.reportSeconds;
    while (Elapsed() < o_.seconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const double now = MonotonicSeconds();
      if (o_.faults && now >= nextFault) {
        Strike();
        nextFault = MonotonicSeconds() + Pick(0.5, 4.0);
      }
      if (now >= nextReport) {
        Progress();
        nextReport += o_.reportSeconds;
      }
    }
    session_.reset();
    return Report();
  }

 private:
  double Elapsed() const { return MonotonicSeconds() - start_; }
  double Pick(double low, double high) { return std::uniform_real_distribution<double>(low, high)(random_); }
  uint32_t PickInt(uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(random_);
  }

  // A new board (another kind each time when faults are on) in place of the old one.
  void Plug() {
    static constexpr int kKinds[] = {QVXSIM_KIND_USB3, QVXSIM_KIND_USB3_PACKET, QVXSIM_KIND_USB2};
    const int kind = o_.faults ? kKinds[sessions_ % 3] : QVXSIM_KIND_USB3;
    session_.reset();
    session_ = std::make_unique<Session>(kind, o_.geometry, fps_, totals_);
    ++sessions_;
  }

  void Strike() {
    if (!session_->Running()) {
      Plug();
      return;
    }
    const int board = session_->board();
    const uint32_t what = PickInt(0, 99);
    if (what < 50) {
      // A fault the frame's stream format has, on a frame a little ahead.
      qvxsim_status status{};
      qvxsim_status_of(board, &status);
      const bool chunks = session_->kind() == QVXSIM_KIND_USB3;
      static constexpr int kChunkFaults[] = {QVXSIM_FAULT_SIZE_SHORT, QVXSIM_FAULT_SIZE_LONG,
                                             QVXSIM_FAULT_TOGGLE_MID_FRAME};
      static constexpr int kPacketFaults[] = {QVXSIM_FAULT_SIZE_SHORT, QVXSIM_FAULT_SIZE_LONG,
                                              QVXSIM_FAULT_HEADER_INVALID, QVXSIM_FAULT_SEQUENCE_SKIP};
      const int fault = chunks ? kChunkFaults[PickInt(0, 2)] : kPacketFaults[PickInt(0, 3)];
      const uint32_t amount = PickInt(1, static_cast<uint32_t>(o_.geometry.FrameBytes() / 2));
      qvxsim_frame_fault(board, status.next_frame + PickInt(1, 8), fault, amount);
      ++faults_.frameFaults;
    } else if (what < 85) {
      qvxsim_stall(board, PickInt(100, 3000));
      ++faults_.stalls;
    } else {
      // Unplugged while streaming; the capture keeps calling until the session stops.
      qvxsim_detach(board);
      std::this_thread::sleep_for(std::chrono::milliseconds(PickInt(10, 300)));
      ++faults_.unplugs;
      Plug();
    }
  }

  void Progress() {
    const Memory m = ReadMemory();
    std::printf("  %6.0f s: %llu frames, %.2f GB, corrupted %llu, RSS %ld MB, peak RSS %ld MB\n",
                Elapsed(), static_cast<unsigned long long>(totals_.frames.load()),
                static_cast<double>(totals_.bytes.load()) / 1e9,
                static_cast<unsigned long long>(totals_.corrupted.load()), m.rssKb / 1024, m.peakKb / 1024);
    std::fflush(stdout);
  }

  int Report() {
    const double wall = Elapsed();
    const double process = ProcessCpuSeconds();
    const double gb = static_cast<double>(totals_.bytes.load()) / 1e9;
    const double capture = static_cast<double>(totals_.captureCpuNs.load()) * 1e-9;
    const double reader = static_cast<double>(totals_.readerCpuNs.load()) * 1e-9;
    const double check = static_cast<double>(totals_.checkCpuNs.load()) * 1e-9;
    const double library = capture + reader - check;
    const Memory m = ReadMemory();
    const auto count = [](const std::atomic<uint64_t>& n) { return static_cast<unsigned long long>(n.load()); };
    std::printf("soak done after %.1f s\n", wall);
    std::printf("frames %llu, bytes %llu (%.2f GB, %.1f MB/s)\n", count(totals_.frames),
                count(totals_.bytes), gb, gb * 1e3 / wall);
    std::printf("corrupted frames %llu, frame numbers skipped %llu\n", count(totals_.corrupted),
                count(totals_.skipped));
    std::printf("boards plugged %llu; faults: stalls %llu, frame faults %llu, unplugs %llu\n",
                static_cast<unsigned long long>(sessions_), static_cast<unsigned long long>(faults_.stalls),
                static_cast<unsigned long long>(faults_.frameFaults),
                static_cast<unsigned long long>(faults_.unplugs));
    std::printf("captureImage errors: %s\n", totals_.captureResults.Describe().c_str());
    std::printf("open/begin/end/close errors: %s; failed closes %llu\n",
                totals_.lifecycleResults.Describe().c_str(), count(totals_.closeFailures));
    std::printf("memory: RSS %ld MB, peak RSS %ld MB\n", m.rssKb / 1024, m.peakKb / 1024);
    std::printf("CPU: process %.1f s (%.2f s/GB); capture thread %.1f s, reader thread %.1f s of which"
                " frame checks %.1f s\n", process, gb > 0 ? process / gb : 0.0, capture, reader, check);
    std::printf("library CPU (capture + reader, checks excluded): %.1f s, %.3f s/GB, %.1f %% of one core\n",
                library, gb > 0 ? library / gb : 0.0, 100.0 * library / wall);
    const bool sound =
        totals_.corrupted.load() == 0 && totals_.closeFailures.load() == 0 && totals_.frames.load() > 0;
    std::printf("%s\n", sound ? "PASS" : "FAIL");
    return sound ? 0 : 1;
  }

  const Options o_;
  std::mt19937 random_;
  uint32_t fps_ = 0;
  double start_ = 0;
  Totals totals_;
  FaultCounts faults_;
  uint64_t sessions_ = 0;
  std::unique_ptr<Session> session_;
};

}  // namespace
}  // namespace quorvix::soak

int main(int argc, char** argv) {
  quorvix::soak::Options o;
  bool noFaults = false;
  CLI::App app{"Captures from virtual boards under random faults and checks every frame."};
  app.add_option("--seconds", o.seconds, "How long to run")->check(CLI::PositiveNumber);
  app.add_option("--pace-mbps", o.paceMbps, "Stream at this many MB/s (USB 3 line rate: 400)")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--no-faults", noFaults, "Stream without faults");
  app.add_option("--report-seconds", o.reportSeconds, "Progress line interval")->check(CLI::PositiveNumber);
  app.add_option("--seed", o.seed, "Seed of the fault sequence");
  app.add_option("--width", o.geometry.width)->check(CLI::Range(8u, 8192u));
  app.add_option("--height", o.geometry.height)->check(CLI::Range(1u, 8192u));
  CLI11_PARSE(app, argc, argv);
  o.faults = !noFaults;
  return quorvix::soak::Run(o).Main();
}
