// quorvixsrc in a harness and in pipelines, streaming virtual boards: caps and bytes of
// every format, timestamps, drops, negotiation, trigger modes and failures.
#include <gst/check/gstharness.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <thread>
#include <vector>

#include "sim/quorvix_sim.h"
#include "tests/gst/gst_fixture.h"
#include "tools/support/camera_profile.h"

namespace quorvix::test {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

GstCaps* BoardTimeCaps() { return gst_caps_from_string("timestamp/x-quorvix-board"); }

int SimBoard(GstElement* src) {
  int id = 0;
  g_object_get(src, "sim-board", &id, nullptr);
  return id;
}

// The bytes the virtual board sent as frame n.
std::vector<uint8_t> Expected(int board, uint64_t n) {
  std::vector<uint8_t> bytes(static_cast<size_t>(qvxsim_expected_frame(board, n, nullptr, 0)));
  qvxsim_expected_frame(board, n, bytes.data(), bytes.size());
  return bytes;
}

GstHarness* SourceHarness(const char* kind, const std::string& profile) {
  GstHarness* h = gst_harness_new("quorvixsrc");
  g_object_set(h->element, "sim", kind, nullptr);
  if (!profile.empty()) g_object_set(h->element, "profile", ProfilePath(profile).c_str(), nullptr);
  gst_harness_use_systemclock(h);
  gst_harness_play(h);
  return h;
}

struct FormatCase {
  const char* kind;
  const char* profile;
  const char* caps;
  size_t bytes;  // 0: JPEG, size varies
};

const FormatCase kFormats[] = {
    {"usb3", "gray8", "video/x-raw,format=GRAY8,width=320,height=240,framerate=0/1", 76800},
    {"usb2", "gray16", "video/x-raw,format=GRAY16_LE,width=320,height=240,framerate=0/1", 153600},
    {"usb3-packet", "rgb565", "video/x-raw,format=RGB16,width=320,height=240,framerate=0/1",
     153600},
    {"usb3", "yuyv", "video/x-raw,format=YUY2,width=320,height=240,framerate=0/1", 153600},
    {"usb3", "jpeg", "image/jpeg,width=320,height=240,framerate=0/1", 0},
    {"usb2", "raw_double", "video/x-raw,format=GRAY16_LE,width=320,height=120,framerate=0/1",
     76800},
    {"usb3", "mono_double", "video/x-raw,format=GRAY8,width=320,height=120,framerate=0/1", 38400},
};

// Every format: the caps say what the bytes are, and the bytes are the board's frames,
// stamped with a rising capture time and the board's own frame time.
TEST(QuorvixSrc, EveryFormatCarriesTheBoardsFrames) {
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.profile);
    GstHarness* h = SourceHarness(c.kind, c.profile);
    const int board = SimBoard(h->element);
    GstCaps* refCaps = BoardTimeCaps();
    GstClockTime lastPts = 0;
    for (int i = 0; i < 3; ++i) {
      GstBuffer* buffer = gst_harness_pull(h);
      ASSERT_NE(buffer, nullptr);
      if (i == 0) {
        GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
        GstCaps* want = gst_caps_from_string(c.caps);
        EXPECT_TRUE(gst_caps_is_equal(caps, want)) << gst_caps_to_string(caps);
        gst_caps_unref(caps);
        gst_caps_unref(want);
      }
      GstMapInfo map;
      ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
      uint64_t n = GST_BUFFER_OFFSET(buffer);
      if (c.bytes != 0) {
        EXPECT_EQ(map.size, c.bytes);
        std::memcpy(&n, map.data, sizeof n);  // the board stamps its frame number
        EXPECT_EQ(n, GST_BUFFER_OFFSET(buffer));
      }
      const std::vector<uint8_t> want = Expected(board, n);
      EXPECT_TRUE(map.size == want.size() && std::memcmp(map.data, want.data(), map.size) == 0)
          << "frame " << n << " differs from the board's";
      gst_buffer_unmap(buffer, &map);
      ASSERT_TRUE(GST_BUFFER_PTS_IS_VALID(buffer));
      EXPECT_GE(GST_BUFFER_PTS(buffer), lastPts);
      lastPts = GST_BUFFER_PTS(buffer);
      GstReferenceTimestampMeta* meta = gst_buffer_get_reference_timestamp_meta(buffer, refCaps);
      ASSERT_NE(meta, nullptr);
      EXPECT_GT(meta->timestamp, 0u);
      gst_buffer_unref(buffer);
    }
    gst_caps_unref(refCaps);
    gst_harness_teardown(h);
  }
}

// A downstream that takes nothing for a while costs frames, never the capture: they are
// counted and the next frame handed on says it follows a gap.
TEST(QuorvixSrc, DropsWhileDownstreamHoldsBuffersAndMarksTheGap) {
  GstHarness* h = SourceHarness("usb3", "gray8");
  GstBuffer* first = gst_harness_pull(h);
  ASSERT_NE(first, nullptr);
  uint64_t last = GST_BUFFER_OFFSET(first);
  gst_buffer_unref(first);
  // The harness keeps what it receives: the pool runs dry within a few frames.
  for (int i = 0; i < 100 && StatsField(h->element, "dropped") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(StatsField(h->element, "dropped"), 0u);
  bool gapMarked = false;
  for (int i = 0; i < 40 && !gapMarked; ++i) {
    GstBuffer* b = gst_harness_pull(h);
    ASSERT_NE(b, nullptr);
    const uint64_t n = GST_BUFFER_OFFSET(b);
    const bool discont = GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DISCONT);
    EXPECT_EQ(discont, n != last + 1) << "frame " << n << " after " << last;
    gapMarked = discont;
    last = n;
    gst_buffer_unref(b);
  }
  EXPECT_TRUE(gapMarked);
  gst_harness_teardown(h);
}

// Frames captured while the pipeline is paused are not shown after it resumes: past the
// one frame already on its way when the pause came (held by the paused sink), the next
// frame handed on is new and marked as following a gap.
TEST(QuorvixSrc, ResumingSkipsFramesFromThePause) {
  GstElement* p = Launch("quorvixsrc name=src sim=usb3 ! fakesink name=sink signal-handoffs=true");
  GstElement* src = ByName(p, "src");
  GstElement* sink = ByName(p, "sink");
  struct Seen {
    std::mutex lock;
    std::vector<std::pair<uint64_t, bool>> frames;  // offset, discont
  } seen;
  g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer* b, GstPad*, Seen* s) {
                     std::lock_guard<std::mutex> guard(s->lock);
                     s->frames.emplace_back(GST_BUFFER_OFFSET(b),
                                            GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DISCONT));
                   }), &seen);
  auto count = [&] {
    std::lock_guard<std::mutex> guard(seen.lock);
    return seen.frames.size();
  };
  gst_element_set_state(p, GST_STATE_PLAYING);
  for (int i = 0; i < 200 && count() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  gst_element_set_state(p, GST_STATE_PAUSED);
  gst_element_get_state(p, nullptr, nullptr, GST_CLOCK_TIME_NONE);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the pool fills meanwhile
  const size_t before = count();
  const guint64 dropped = StatsField(src, "dropped");
  gst_element_set_state(p, GST_STATE_PLAYING);
  for (int i = 0; i < 200 && count() <= before + 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  gst_element_set_state(p, GST_STATE_NULL);
  ASSERT_GT(count(), before + 1);
  const size_t fresh = seen.frames[before].second ? before : before + 1;
  EXPECT_TRUE(seen.frames[fresh].second) << "no frame after resuming is marked";
  EXPECT_GT(seen.frames[fresh].first, seen.frames[fresh - 1].first + 1);
  EXPECT_GT(StatsField(src, "dropped"), dropped);
  gst_object_unref(sink);
  gst_object_unref(src);
  gst_object_unref(p);
}

// A reconfigure from downstream mid-stream renegotiates and allocates again; frames keep
// coming after it.
TEST(QuorvixSrc, KeepsStreamingAfterReconfigure) {
  GstElement* p = Launch("quorvixsrc name=src sim=usb3 ! fakesink name=sink");
  GstElement* src = ByName(p, "src");
  GstElement* sink = ByName(p, "sink");
  auto waitFrames = [&](guint64 n) {
    for (int i = 0; i < 500 && StatsField(src, "frames") < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return StatsField(src, "frames");
  };
  gst_element_set_state(p, GST_STATE_PLAYING);
  ASSERT_GE(waitFrames(5), 5u);
  GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(gst_pad_push_event(sinkPad, gst_event_new_reconfigure()));
    const guint64 before = StatsField(src, "frames");
    EXPECT_GE(waitFrames(before + 20), before + 20);
  }
  gst_object_unref(sinkPad);
  GstMessage* m = WaitEnd(p, 0);
  EXPECT_EQ(m, nullptr) << ErrorText(m);
  if (m != nullptr) gst_message_unref(m);
  EXPECT_EQ(gst_element_set_state(p, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
  gst_object_unref(sink);
  gst_object_unref(src);
  gst_object_unref(p);
}

// The transfer level is bounded as in a profile: the camera allocates 64 transfer buffers
// of level x packet size.
TEST(QuorvixSrc, TransferLevelHasTheProfilesLimit) {
  GstElement* src = gst_element_factory_make("quorvixsrc", nullptr);
  ASSERT_NE(src, nullptr);
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(src), "transfer-level");
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(G_PARAM_SPEC_INT(spec)->maximum, static_cast<gint>(support::kMaxTransferLevel));
  gst_object_unref(src);
}

// Caps downstream cannot take stop the pipeline with a message naming the board's format.
TEST(QuorvixSrc, NegotiationFailureNamesTheFormat) {
  GstElement* p = Launch("quorvixsrc sim=usb3 ! video/x-raw,format=GRAY8 ! fakesink");
  gst_element_set_state(p, GST_STATE_PLAYING);
  GstMessage* m = WaitEnd(p, 5 * GST_SECOND);
  ASSERT_NE(m, nullptr);
  const std::string text = ErrorText(m);
  EXPECT_NE(text.find("Downstream cannot take the board's frames"), std::string::npos) << text;
  EXPECT_NE(text.find("GRAY16_LE"), std::string::npos) << text;
  gst_message_unref(m);
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(p);
}

// Settings and boards that cannot be had fail the start with the reason.
TEST(QuorvixSrc, StartFailuresSayWhy) {
  const struct {
    std::string launch;
    const char* says;
  } cases[] = {
      {"quorvixsrc sim=usb3 profile=/nonexistent/p.json ! fakesink", "/nonexistent/p.json"},
      {"quorvixsrc sim=usb9 ! fakesink", "usb9"},
      {"quorvixsrc serial=NOSUCHBOARD ! fakesink", "NOSUCHBOARD"},
      // External triggering needs a USB 2 board.
      {"quorvixsrc sim=usb3 trigger-mode=external ! fakesink",
       "USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.launch);
    GstElement* p = Launch(c.launch);
    EXPECT_EQ(gst_element_set_state(p, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstMessage* m = WaitEnd(p, GST_SECOND);
    const std::string text = ErrorText(m);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    if (m != nullptr) gst_message_unref(m);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
  }
}

// Unplugging the board mid-stream posts an error naming the result code at once.
TEST(QuorvixSrc, UnplugPostsTheResultCodeWithinASecond) {
  GstElement* p = Launch("quorvixsrc name=src sim=usb3 ! fakesink");
  GstElement* src = ByName(p, "src");
  gst_element_set_state(p, GST_STATE_PLAYING);
  for (int i = 0; i < 200 && StatsField(src, "frames") < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(StatsField(src, "frames"), 5u);
  qvxsim_detach(SimBoard(src));
  GstMessage* m = WaitEnd(p, GST_SECOND);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(GST_MESSAGE_TYPE(m), GST_MESSAGE_ERROR);
  const std::string text = ErrorText(m);
  EXPECT_NE(text.find("USB_CAMERA_"), std::string::npos) << text;
  EXPECT_NE(text.find("(0xFF"), std::string::npos) << text;
  gst_message_unref(m);
  EXPECT_EQ(gst_element_set_state(p, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
  gst_object_unref(src);
  gst_object_unref(p);
}

// Trigger modes on a USB 2 board: a software trigger per frame keeps frames coming; with
// the external input, a frame comes per pulse and none without.
TEST(QuorvixSrc, TriggerModes) {
  GstHarness* soft = gst_harness_new("quorvixsrc");
  g_object_set(soft->element, "sim", "usb2", "profile", ProfilePath("gray8").c_str(),
               nullptr);
  gst_util_set_object_arg(G_OBJECT(soft->element), "trigger-mode", "soft");
  gst_harness_play(soft);
  for (int i = 0; i < 3; ++i) gst_buffer_unref(gst_harness_pull(soft));
  gst_harness_teardown(soft);

  GstHarness* ext = gst_harness_new("quorvixsrc");
  g_object_set(ext->element, "sim", "usb2", "profile", ProfilePath("gray8").c_str(), nullptr);
  gst_util_set_object_arg(G_OBJECT(ext->element), "trigger-mode", "external");
  gst_harness_play(ext);
  const int board = SimBoard(ext->element);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(gst_harness_buffers_received(ext), 0u);
  for (int pulse = 1; pulse <= 2; ++pulse) {
    ASSERT_EQ(qvxsim_trigger(board), QVXSIM_OK);
    GstBuffer* b = gst_harness_pull(ext);
    ASSERT_NE(b, nullptr);
    gst_buffer_unref(b);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(gst_harness_buffers_received(ext), 2u);
  gst_harness_teardown(ext);
}

int ThreadCount() {
  GDir* dir = g_dir_open("/proc/self/task", 0, nullptr);
  int n = 0;
  while (g_dir_read_name(dir) != nullptr) ++n;
  g_dir_close(dir);
  return n;
}

// PLAYING and back to NULL, a hundred times, with frames flowing each time: every start
// streams, every stop returns, and no capture thread is left behind. Sanitizer builds
// ask for fewer cycles through QUORVIX_GST_CYCLES.
TEST(QuorvixSrc, HundredStartStopCycles) {
  const char* asked = g_getenv("QUORVIX_GST_CYCLES");
  const int cycles = asked != nullptr ? atoi(asked) : 100;
  GstElement* p = Launch("quorvixsrc name=src sim=usb3 ! fakesink");
  GstElement* src = ByName(p, "src");
  int threads = 0;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    ASSERT_NE(gst_element_set_state(p, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    for (int i = 0; i < 500 && StatsField(src, "frames") < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(StatsField(src, "frames"), 2u) << "cycle " << cycle;
    ASSERT_EQ(gst_element_set_state(p, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    if (cycle == 0) threads = ThreadCount();
  }
  EXPECT_EQ(ThreadCount(), threads);
  gst_object_unref(src);
  gst_object_unref(p);
}

}  // namespace
}  // namespace quorvix::test
