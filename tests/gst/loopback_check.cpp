// Frames over the network to a second process, checked there one by one. This program
// listens on a loopback TCP port, starts gst-launch-1.0 streaming a virtual board through
// quorvixsrc to that port (GDP keeps caps, flags and buffer boundaries), and compares each
// frame it receives with the frame a virtual board of the same profile sends under that
// number. Usage: loopback_check <gst-launch-1.0> <kind> <profile.json> <frames>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/quorvix_sim.h"
#include "tools/support/camera_profile.h"

namespace {

// Prints the reason on stderr with the program's prefix and returns 1, so main can return it as
// its exit status.
int Fail(const std::string& why) {
  std::fprintf(stderr, "loopback_check: %s\n", why.c_str());
  return 1;
}

// The frames the sender's board sends, as a board of this process renders them.
int MatchingBoard(const CameraCfg& cfg) {
  // Copies the profile's size, pixel bytes and format into default board properties; the board is
  // always attached as USB3 whatever the sender's kind, since only frame contents are compared,
  // and an id of 0 or less means the attach failed.
  qvxsim_props props = qvxsim_default_props();
  props.width = cfg.u32Width;
  props.height = cfg.u32Height;
  props.pixel_bytes = cfg.u8PixelBytes;
  props.format = static_cast<uint32_t>(cfg.emImageFmtMode);
  return qvxsim_attach(QVXSIM_KIND_USB3, &props);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return Fail("usage: loopback_check <gst-launch-1.0> <kind> <profile> <frames>");
  gst_init(&argc, &argv);
  const std::string launch = argv[1], kind = argv[2], profile = argv[3];
  // std::stol throws if the frame count is not a number.
  const long frames = std::stol(argv[4]);
  const auto load = quorvix::support::LoadProfileFile(profile);
  if (!load) return Fail(load.error.Message());
  const int board = MatchingBoard(load.profile->cfg);
  if (board <= 0) return Fail("no matching virtual board");

  GError* error = nullptr;
  // port=0 lets the system choose a free port, and sync=false makes appsink hand over each frame
  // as it arrives instead of pacing by timestamps.
  GstElement* pipeline = gst_parse_launch(
      "tcpserversrc name=in host=127.0.0.1 port=0 ! gdpdepay ! appsink name=out sync=false",
      &error);
  if (pipeline == nullptr) return Fail(error->message);
  // Going to PAUSED binds the listening socket, so current-port can be read before the sender is
  // started with that port.
  gst_element_set_state(pipeline, GST_STATE_PAUSED);
  GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
  int port = 0;
  // Polls up to 100 times at 10 ms, about one second, for the bound port.
  for (int i = 0; i < 100 && port == 0; ++i) {
    g_object_get(in, "current-port", &port, nullptr);
    if (port == 0) g_usleep(10000);
  }
  gst_object_unref(in);
  if (port <= 0) return Fail("the receiver did not bind a port");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);

  // num-buffers makes the sender stop after the requested count, which ends the stream and lets
  // the pull loop finish.
  const std::string sender = launch + " -q quorvixsrc sim=" + kind + " profile=" + profile +
                             " num-buffers=" + std::to_string(frames) +
                             " ! gdppay ! tcpclientsink host=127.0.0.1 port=" +
                             std::to_string(port);
  gchar** args = nullptr;
  GPid child = 0;
  // G_SPAWN_DO_NOT_REAP_CHILD keeps the child's exit status for the waitpid below.
  if (!g_shell_parse_argv(sender.c_str(), nullptr, &args, &error) ||
      !g_spawn_async(nullptr, args, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &child,
                     &error)) {
    return Fail(error->message);
  }
  g_strfreev(args);

  GstAppSink* out = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(pipeline), "out"));
  long received = 0;
  int64_t last = -1;
  std::string fault;
  GstCaps* firstCaps = nullptr;
  while (fault.empty()) {
    // A null sample means end of stream or 10 s with nothing, and either one ends the loop.
    GstSample* sample = gst_app_sink_try_pull_sample(out, 10 * GST_SECOND);
    if (sample == nullptr) break;  // EOS (the sender closed) or nothing for too long
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    if (firstCaps == nullptr) firstCaps = gst_caps_ref(caps);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    uint64_t n = 0;
    // The board stamps its frame number in the first 8 bytes; a shorter frame leaves n at 0.
    if (map.size >= 8) std::memcpy(&n, map.data, sizeof n);
    std::vector<uint8_t> want(static_cast<size_t>(qvxsim_expected_frame(board, n, nullptr, 0)));
    qvxsim_expected_frame(board, n, want.data(), want.size());
    // Ordering rule: with last = 4, n = 4 is a fault, n = 7 is accepted only with DISCONT set, and
    // n = 5 goes straight to the byte comparison.
    if (static_cast<int64_t>(n) <= last) {
      fault = "frame " + std::to_string(n) + " after frame " + std::to_string(last);
    } else if (static_cast<int64_t>(n) != last + 1 &&
               !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT)) {
      fault = "frames lost before " + std::to_string(n) + " without a discontinuity";
    } else if (map.size != want.size() || std::memcmp(map.data, want.data(), map.size) != 0) {
      fault = "frame " + std::to_string(n) + " differs from the board's";
    }
    // last and received advance even on a fault, but the loop then ends because fault is no longer
    // empty.
    last = static_cast<int64_t>(n);
    received++;
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(sample);
  }
  int status = 0;
  // The sender is reaped before the pipeline is torn down, so its exit status can be judged below.
  waitpid(child, &status, 0);
  g_spawn_close_pid(child);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(out);
  gst_object_unref(pipeline);
  qvxsim_detach(board);

  // A content fault is reported ahead of a failed sender exit, and both ahead of a short count.
  if (!fault.empty()) return Fail(fault);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail("the sender failed");
  if (received != frames) {
    return Fail("received " + std::to_string(received) + " of " + std::to_string(frames) +
                " frames");
  }
  // Prints the caps of the first frame received; reaching this point means received equals frames.
  gchar* caps = gst_caps_to_string(firstCaps);
  std::printf("%ld frames checked, caps %s\n", received, caps);
  g_free(caps);
  gst_caps_unref(firstCaps);
  return 0;
}
