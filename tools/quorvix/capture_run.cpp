#include "tools/quorvix/capture_run.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "tools/quorvix/interrupt.h"
#include "tools/quorvix/tool_error.h"
#include "tools/support/result_codes.h"

namespace quorvix::tool {
namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The reader side: takes frames out of the ring until told to stop or its quota is met.
struct Reader {
  Reader(QuorvixCamera* c, const FrameSink& s, std::optional<uint64_t> q) : camera(c), sink(s), quota(q) {}
  QuorvixCamera* camera;
  const FrameSink& sink;
  std::optional<uint64_t> quota;
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};  // quota met or sink failed
  std::atomic<uint64_t> frames{0}, bytes{0};
  std::mutex failureLock;
  std::string failure;

  void Run() {
    unsigned idle = 0;
    while (!stop.load() && !done.load()) {
      FrameData* frame = nullptr;
      if (Quorvix_readImage(camera, &frame) != USB_CAMERA_NO_ERROR || !frame) {
        // The ring holds six frames: wait briefly, or a fast board overruns it while we sleep.
        if (++idle < 64)
          std::this_thread::yield();
        else
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        continue;
      }
      idle = 0;
      const uint64_t n = frames.load() + 1;
      try {
        if (sink) sink(*frame, n);
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> hold(failureLock);
        failure = e.what();
        done.store(true);
      }
      bytes.fetch_add(frame->stFrameCfg.u32Size);
      frames.store(n);
      Quorvix_del(camera);
      if (quota && n >= *quota) done.store(true);
    }
  }
};

// Rewritten in place on a terminal (four times a second), one line a second otherwise.
class StatusLine {
 public:
  StatusLine() : terminal_(isatty(STDERR_FILENO) == 1), period_(terminal_ ? 0.25 : 1.0) {}
  bool Due() const { return Since(last_) >= period_; }
  void Show(const CaptureFigures& f) {
    last_ = Clock::now();
    if (terminal_) {
      std::fprintf(stderr, "\r%s\x1b[K", f.Line().c_str());
    } else {
      std::fprintf(stderr, "%s\n", f.Line().c_str());
    }
    std::fflush(stderr);
  }
  // On a terminal the line is brought up to date and closed; elsewhere the summary follows.
  void Finish(const CaptureFigures& f) {
    if (!terminal_) return;
    Show(f);
    std::fprintf(stderr, "\n");
  }

 private:
  bool terminal_;
  double period_;
  Clock::time_point last_ = Clock::now();
};

}  // namespace

std::string CaptureFigures::Line() const {
  const double s = seconds > 0 ? seconds : 1e-9;
  char text[256];
  std::snprintf(text, sizeof text, "%6.1f s  %llu frames  %.1f fps  %.1f MB/s  %llu dropped", seconds,
                static_cast<unsigned long long>(frames), frames / s, bytes / s / 1e6,
                static_cast<unsigned long long>(dropped));
  std::string line = text;
  line += "  errors:";
  if (errors.empty()) line += " none";
  for (const auto& [code, count] : errors) {
    const char* name = quorvix_result_name(code);
    line += " " + (name ? std::string(name) : DescribeCode(code)) + " " + std::to_string(count);
  }
  return line;
}

CaptureFigures RunCapture(QuorvixCamera* camera, const CaptureLimits& limits, const FrameSink& sink,
                          std::string* failure) {
  CaptureFigures figures;
  Quorvix_flush(camera);
  CatchInterrupt();  // before the stream starts: from here on Ctrl-C ends the capture
  const Uint32 begun = Quorvix_beginCaptureImage(camera);
  if (begun != USB_CAMERA_NO_ERROR) throw ToolError("capture start failed", begun);

  Reader reader(camera, sink, limits.frames);
  std::thread thread([&reader] { reader.Run(); });
  StatusLine status;
  const Clock::time_point start = Clock::now();
  Clock::time_point lastFrame = start;
  uint64_t lastCount = 0;
  auto fill = [&] {
    figures.frames = reader.frames.load();
    figures.bytes = reader.bytes.load();
    figures.seconds = Since(start);
    const uint64_t accounted = figures.frames + Quorvix_availableImage(camera);
    figures.dropped = figures.completed > accounted ? figures.completed - accounted : 0;
  };
  while (true) {
    if (Interrupted()) {
      figures.interrupted = true;
      break;
    }
    if (reader.done.load()) break;
    if (limits.seconds && Since(start) >= *limits.seconds) break;
    const Uint32 rc = Quorvix_captureImage(camera);
    if (rc >= 0x100)
      ++figures.errors[rc];
    else
      figures.completed += rc;
    // captureImage blocks until a transfer completes, so a gap is measured when the call
    // returns, before a frame that ends the gap resets it.
    const uint64_t count = reader.frames.load();
    if (Since(lastFrame) * 1000 >= limits.timeoutMs) {
      *failure = "capture failed: no frame for " + std::to_string(limits.timeoutMs) + " ms: " +
                 DescribeCode(USB_CAMERA_USB_TIMEOUT_ERROR);
      break;
    }
    if (count != lastCount || (rc > 0 && rc < 0x100)) {
      lastCount = count;
      lastFrame = Clock::now();
    }
    if (status.Due()) {
      fill();
      status.Show(figures);
    }
  }
  Quorvix_endCaptureImage(camera);
  reader.stop.store(true);
  thread.join();
  fill();
  status.Finish(figures);
  if (failure->empty() && !reader.failure.empty()) *failure = reader.failure;
  return figures;
}

}  // namespace quorvix::tool
