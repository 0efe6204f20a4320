// Shared pieces of the element tests: GStreamer set-up, test profiles, pipelines and bus
// waits.
#pragma once
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

namespace quorvix::test {

// GStreamer is initialised once; the plugin is found through GST_PLUGIN_PATH (set by ctest).
class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { gst_init(nullptr, nullptr); }
};

inline std::string ProfilePath(const std::string& name) {
  return std::string(QUORVIX_GST_PROFILES) + "/" + name + ".json";
}

inline GstElement* Launch(const std::string& description) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error != nullptr) g_error_free(error);
  return pipeline;
}

// The next error or EOS message within timeout (null when none came).
inline GstMessage* WaitEnd(GstElement* pipeline, GstClockTime timeout) {
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* m = gst_bus_timed_pop_filtered(
      bus, timeout, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
  gst_object_unref(bus);
  return m;
}

// The text of an error message, debug detail included.
inline std::string ErrorText(GstMessage* m) {
  if (m == nullptr || GST_MESSAGE_TYPE(m) != GST_MESSAGE_ERROR) return "";
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(m, &error, &debug);
  std::string text = std::string(error->message) + " | " + (debug ? debug : "");
  g_error_free(error);
  g_free(debug);
  return text;
}

inline GstElement* ByName(GstElement* pipeline, const char* name) {
  return gst_bin_get_by_name(GST_BIN(pipeline), name);
}

// A field of the element's stats structure.
inline guint64 StatsField(GstElement* src, const char* field) {
  GstStructure* stats = nullptr;
  g_object_get(src, "stats", &stats, nullptr);
  guint64 value = 0;
  if (stats != nullptr) {
    gst_structure_get_uint64(stats, field, &value);
    gst_structure_free(stats);
  }
  return value;
}

}  // namespace quorvix::test
