// The element: properties, caps, allocation and the streaming thread's side of capture.
// The board is opened in start() and closed in stop(); the capture thread starts with the
// first buffer asked for, once the pool is known.
#include "gst/quorvix_src.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "gst/board_open.h"
#include "gst/capture_loop.h"
#include "gst/frame_caps.h"
#include "gst/virtual_board.h"
#include "tools/support/camera_profile.h"
#include "tools/support/result_codes.h"

GST_DEBUG_CATEGORY_STATIC(quorvix_src_debug);
#define GST_CAT_DEFAULT quorvix_src_debug

using quorvix::gst::CaptureLoop;
using quorvix::gst::CaptureStats;
using quorvix::gst::OpenBoard;
using quorvix::gst::OpenSettings;
using quorvix::gst::TriggerMode;

namespace {

// Buffers in the element's pool: frames waiting downstream plus the one being filled.
constexpr guint kMinBuffers = 4;
// The pool never grows past this, and that limit bounds the frames waiting in the capture loop's
// queue.
constexpr guint kMaxBuffers = 8;
// The capture thread stamps a frame when its last transfer completes; handing it to the
// streaming thread takes a moment more.
constexpr GstClockTime kLatency = 10 * GST_MSECOND;

// Property ids; PROP_0 is a placeholder because GObject property ids must start at 1.
enum {
  PROP_0,
  PROP_INDEX,
  PROP_SERIAL,
  PROP_PROFILE,
  PROP_SIM,
  PROP_TRANSFER_LEVEL,
  PROP_TRIGGER_MODE,
  PROP_SIM_BOARD,
  PROP_STATS,
};

// What the element holds while started, and the settings it was started with.
struct SrcState {
  std::mutex lock;  // guards settings and the pointers below against property reads
  OpenSettings settings;
  quorvix::gst::VirtualBoard sim;  // used by start() alone (state changes are serialised)
  std::atomic<int> simBoard{0};     // its id, for the property
  // Non-null from a successful start until stop; get_caps uses it to choose between the board's
  // caps and the template.
  std::unique_ptr<OpenBoard> board;
  // Built in start, started by the first create, and taken out and joined in stop before the board
  // is released.
  std::unique_ptr<CaptureLoop> capture;
  // The fixed caps from DescribeFrames, owned here; they are replaced on each start and freed at
  // finalize.
  GstCaps* caps = nullptr;
  guint bufferBytes = 0;
  CaptureStats lastStats;  // kept after stop for the stats property
};

}  // namespace

// The C++ state sits behind a pointer created in init and deleted in finalize, because GObject
// allocates the instance as plain C memory and runs no constructors.
struct _GstQuorvixSrc {
  GstPushSrc parent;
  SrcState* state;
};

G_DEFINE_TYPE(GstQuorvixSrc, gst_quorvix_src, GST_TYPE_PUSH_SRC)

GType gst_quorvix_trigger_mode_get_type(void) {
  // Registered once, safely across threads through g_once_init_enter; GLib keeps a pointer to
  // values, so the array must stay static.
  static GType type = 0;
  static const GEnumValue values[] = {
      {static_cast<gint>(TriggerMode::kContinuous), "The board streams continuously",
       "continuous"},
      {static_cast<gint>(TriggerMode::kExternal), "A frame per pulse on the trigger input",
       "external"},
      {static_cast<gint>(TriggerMode::kSoft), "A software trigger for every frame", "soft"},
      {0, nullptr, nullptr}};
  if (g_once_init_enter(&type)) {
    g_once_init_leave(&type, g_enum_register_static("GstQuorvixTriggerMode", values));
  }
  return type;
}

// Builds the stats property's value: the counts plus a nested errors structure with one field for
// each nonzero count. A field is named by quorvix_result_name, or in hex when the code has no
// name; errors[0x20] becomes the field for 0xFF20.
static GstStructure* stats_structure(const CaptureStats& s) {
  GstStructure* errors = gst_structure_new_empty("errors");
  for (guint i = 0; i < s.errors.size(); ++i) {
    if (s.errors[i] == 0) continue;
    const char* name = quorvix_result_name(0xFF00u + i);
    gchar* field = name ? g_strdup(name) : g_strdup_printf("0x%X", 0xFF00u + i);
    gst_structure_set(errors, field, G_TYPE_UINT64, s.errors[i], nullptr);
    g_free(field);
  }
  GstStructure* stats = gst_structure_new("application/x-quorvix-stats", "frames", G_TYPE_UINT64,
                                          s.frames, "bytes", G_TYPE_UINT64, s.bytes, "dropped",
                                          G_TYPE_UINT64, s.dropped, nullptr);
  // gst_structure_set copies the nested structure, so the local one is freed afterwards.
  gst_structure_set(stats, "errors", GST_TYPE_STRUCTURE, errors, nullptr);
  gst_structure_free(errors);
  return stats;
}

// Every setting changes under the lock and takes effect only at the next start, which works from a
// copy of them.
static void gst_quorvix_src_set_property(GObject* object, guint id, const GValue* value,
                                         GParamSpec* pspec) {
  GstQuorvixSrc* self = GST_QUORVIX_SRC(object);
  std::lock_guard<std::mutex> guard(self->state->lock);
  OpenSettings& s = self->state->settings;
  const gchar* text = nullptr;
  switch (id) {
    case PROP_INDEX: s.index = g_value_get_int(value); break;
    // A null string is stored as empty, which OpenSettings treats as unset.
    case PROP_SERIAL: text = g_value_get_string(value); s.serial = text ? text : ""; break;
    case PROP_PROFILE: text = g_value_get_string(value); s.profilePath = text ? text : ""; break;
    case PROP_SIM: text = g_value_get_string(value); s.sim = text ? text : ""; break;
    case PROP_TRANSFER_LEVEL: s.transferLevel = g_value_get_int(value); break;
    case PROP_TRIGGER_MODE: s.trigger = static_cast<TriggerMode>(g_value_get_enum(value)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
}

// Takes the same lock as start and stop, so stats come from the live loop while one exists and
// otherwise from the last run's totals.
static void gst_quorvix_src_get_property(GObject* object, guint id, GValue* value,
                                         GParamSpec* pspec) {
  GstQuorvixSrc* self = GST_QUORVIX_SRC(object);
  SrcState* st = self->state;
  std::lock_guard<std::mutex> guard(st->lock);
  const OpenSettings& s = st->settings;
  switch (id) {
    case PROP_INDEX: g_value_set_int(value, s.index); break;
    case PROP_SERIAL: g_value_set_string(value, s.serial.c_str()); break;
    case PROP_PROFILE: g_value_set_string(value, s.profilePath.c_str()); break;
    case PROP_SIM: g_value_set_string(value, s.sim.c_str()); break;
    case PROP_TRANSFER_LEVEL: g_value_set_int(value, s.transferLevel); break;
    case PROP_TRIGGER_MODE: g_value_set_enum(value, static_cast<gint>(s.trigger)); break;
    case PROP_SIM_BOARD: g_value_set_int(value, st->simBoard); break;
    case PROP_STATS:
      // take_boxed hands the new structure to the value, so nothing is freed here.
      g_value_take_boxed(value,
                         stats_structure(st->capture ? st->capture->Stats() : st->lastStats));
      break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
}

// Opens the board outside the property lock (opening takes a while), and posts any error
// with no lock held, so that a bus handler may read the element's properties.
static gboolean gst_quorvix_src_start(GstBaseSrc* base) {
  GstQuorvixSrc* self = GST_QUORVIX_SRC(base);
  SrcState* st = self->state;
  OpenSettings settings;
  {
    std::lock_guard<std::mutex> guard(st->lock);
    settings = st->settings;
  }
  quorvix::gst::OpenError error;
  std::unique_ptr<OpenBoard> board = OpenBoard::Open(settings, st->sim, &error);
  // Stored whether or not the open succeeded.
  st->simBoard = st->sim.id();
  if (!board) {
    // A settings fault is reported as a settings error with its message alone; a board fault also
    // names the code of the call that failed.
    if (error.settings) {
      GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("%s", error.message.c_str()), (nullptr));
    } else {
      const std::string code = quorvix::gst::DescribeCode(error.code);
      GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ,
                        ("%s: %s", error.message.c_str(), code.c_str()), (nullptr));
    }
    return FALSE;
  }
  std::string why;
  quorvix::gst::FrameLayout layout = quorvix::gst::DescribeFrames(board->cfg(), &why);
  // Returning here destroys board, so nothing from this start is kept.
  if (layout.caps == nullptr) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("The board's frames: %s", why.c_str()), (nullptr));
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(st->lock);
  // Drops caps left over from an earlier start; the state then owns the new caps.
  gst_caps_replace(&st->caps, nullptr);
  st->caps = layout.caps;
  st->bufferBytes = layout.bufferBytes;
  // The loop is only built here; its thread starts on the first create, once the pool exists.
  st->capture = std::make_unique<CaptureLoop>(board->camera(), GST_ELEMENT(self),
                                              settings.trigger == TriggerMode::kSoft);
  st->board = std::move(board);
  // Clears the earlier run's totals; while the loop exists, the stats property reads from it
  // instead.
  st->lastStats = CaptureStats{};
  return TRUE;
}

static gboolean gst_quorvix_src_stop(GstBaseSrc* base) {
  GstQuorvixSrc* self = GST_QUORVIX_SRC(base);
  SrcState* st = self->state;
  // The capture thread is joined before the camera closes, outside the property lock so
  // that a stats read never waits on a capture call.
  std::unique_ptr<CaptureLoop> capture;
  {
    std::lock_guard<std::mutex> guard(st->lock);
    capture = std::move(st->capture);
  }
  if (capture) {
    capture->Stop();
    std::lock_guard<std::mutex> guard(st->lock);
    // The final totals are kept so that the stats property still answers after stop.
    st->lastStats = capture->Stats();
  }
  // Destroys the loop, which releases its queued buffers and its pool reference, before the board
  // is released below.
  capture.reset();
  std::lock_guard<std::mutex> guard(st->lock);
  st->board.reset();
  return TRUE;
}

// Gives the fixed board caps while a board is open and the template caps otherwise; either way the
// caller gets a new reference.
static GstCaps* gst_quorvix_src_get_caps(GstBaseSrc* base, GstCaps* filter) {
  GstQuorvixSrc* self = GST_QUORVIX_SRC(base);
  GstCaps* caps;
  {
    std::lock_guard<std::mutex> guard(self->state->lock);
    caps = self->state->caps && self->state->board ? gst_caps_ref(self->state->caps)
                                                   : quorvix::gst::TemplateCaps();
  }
  if (filter != nullptr) {
    // The filter goes first, so the result keeps downstream's order of preference.
    GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    caps = both;
  }
  return caps;
}

// The board's format is fixed by its configuration: downstream takes it or the pipeline
// stops with a message that names both sides.
static gboolean gst_quorvix_src_negotiate(GstBaseSrc* base) {
  GstQuorvixSrc* self = GST_QUORVIX_SRC(base);
  GstCaps* caps = gst_quorvix_src_get_caps(base, nullptr);
  GstCaps* peer = gst_pad_peer_query_caps(GST_BASE_SRC_PAD(base), nullptr);
  // Only checks that the two sides overlap; the caps then set are the board's fixed caps, never a
  // subset chosen by downstream.
  gboolean ok = gst_caps_can_intersect(caps, peer);
  if (!ok) {
    gchar* ours = gst_caps_to_string(caps);
    gchar* theirs = gst_caps_to_string(peer);
    GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                      ("Downstream cannot take the board's frames (%s)", ours),
                      ("downstream accepts %s", theirs));
    g_free(ours);
    g_free(theirs);
  } else {
    // Sets the board's caps unchanged; a failure here is returned to the base class as is.
    ok = gst_base_src_set_caps(base, caps);
  }
  gst_caps_unref(peer);
  gst_caps_unref(caps);
  return ok;
}

// Replaces the first pool downstream proposed, or adds one, always with the element's own size and
// limits, so the base class activates this pool.
static void put_pool(GstQuery* query, GstBufferPool* pool, guint size) {
  if (gst_query_get_n_allocation_pools(query) > 0) {
    gst_query_set_nth_allocation_pool(query, 0, pool, size, kMinBuffers, kMaxBuffers);
  } else {
    gst_query_add_allocation_pool(query, pool, size, kMinBuffers, kMaxBuffers);
  }
}

// A pool of the element's own, bounded, so that a slow downstream costs dropped frames
// rather than memory. A renegotiation (a reconfigure from downstream) keeps the pool in
// use: the board's caps never change while it is open, and the capture thread fills
// buffers from that pool until it stops.
static gboolean gst_quorvix_src_decide_allocation(GstBaseSrc* base, GstQuery* query) {
  GstQuorvixSrc* self = GST_QUORVIX_SRC(base);
  guint size;
  {
    std::lock_guard<std::mutex> guard(self->state->lock);
    size = self->state->bufferBytes;
  }
  // gst_base_src_get_buffer_pool returns a reference, which is dropped once the query holds its
  // own.
  if (GstBufferPool* current = gst_base_src_get_buffer_pool(base)) {
    put_pool(query, current, size);
    gst_object_unref(current);
    return TRUE;
  }
  GstCaps* caps = nullptr;
  // The query's caps go into the pool configuration, with the allocator and parameters from
  // downstream's first proposal, or the defaults when there is none.
  gst_query_parse_allocation(query, &caps, nullptr);
  GstAllocator* allocator = nullptr;
  GstAllocationParams params;
  gst_allocation_params_init(&params);
  if (gst_query_get_n_allocation_params(query) > 0) {
    gst_query_parse_nth_allocation_param(query, 0, &allocator, &params);
  }
  GstBufferPool* pool = gst_buffer_pool_new();
  GstStructure* config = gst_buffer_pool_get_config(pool);
  gst_buffer_pool_config_set_params(config, caps, size, kMinBuffers, kMaxBuffers);
  gst_buffer_pool_config_set_allocator(config, allocator, &params);
  gboolean ok = gst_buffer_pool_set_config(pool, config);
  if (ok) put_pool(query, pool, size);
  // The allocator came back with a reference and the query holds its own reference to the pool, so
  // both local references go; a pool whose configuration was refused is destroyed here.
  if (allocator != nullptr) gst_object_unref(allocator);
  gst_object_unref(pool);
  return ok;
}

// Runs on the streaming thread for each buffer. On the first call it starts the capture loop with
// the pool the base class activated, then it blocks in Pop.
static GstFlowReturn gst_quorvix_src_create(GstPushSrc* push, GstBuffer** out) {
  GstQuorvixSrc* self = GST_QUORVIX_SRC(push);
  SrcState* st = self->state;
  CaptureLoop* capture;
  {
    std::lock_guard<std::mutex> guard(st->lock);
    capture = st->capture.get();
  }
  // With no loop the element is not started, or stop has already taken the loop, so this is
  // reported as flushing.
  if (capture == nullptr) return GST_FLOW_FLUSHING;
  // running() turns false only when Stop is called, which stop() does after taking the loop out of
  // the state, so each loop is started once.
  if (!capture->running()) {
    GstBufferPool* pool = gst_base_src_get_buffer_pool(GST_BASE_SRC(push));
    // With no pool, negotiation and allocation have not happened yet.
    if (pool == nullptr) return GST_FLOW_NOT_NEGOTIATED;
    // Start takes its own reference to the pool, so the one from gst_base_src_get_buffer_pool is
    // dropped right after.
    const Uint32 rc = capture->Start(pool);
    gst_object_unref(pool);
    if (rc != USB_CAMERA_NO_ERROR) {
      const std::string code = quorvix::gst::DescribeCode(rc);
      GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Starting the capture failed: %s", code.c_str()),
                        (nullptr));
      return GST_FLOW_ERROR;
    }
  }
  Uint32 code = USB_CAMERA_NO_ERROR;
  // kFailed is the only case that falls through; code holds the capture thread's failure.
  switch (capture->Pop(out, &code)) {
    case CaptureLoop::Next::kFrame: return GST_FLOW_OK;
    case CaptureLoop::Next::kFlushing: return GST_FLOW_FLUSHING;
    case CaptureLoop::Next::kFailed: break;
  }
  const std::string text = quorvix::gst::DescribeCode(code);
  GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Capture failed: %s", text.c_str()),
                    ("the board was unplugged or stopped answering"));
  return GST_FLOW_ERROR;
}

// Wakes a create blocked in Pop so that the base class can flush or stop; the lock keeps stop from
// taking the loop away during the call.
static gboolean gst_quorvix_src_unlock(GstBaseSrc* base) {
  GstQuorvixSrc* self = GST_QUORVIX_SRC(base);
  std::lock_guard<std::mutex> guard(self->state->lock);
  if (self->state->capture) self->state->capture->SetFlushing(true);
  return TRUE;
}

// Lets Pop wait for frames again once the flush is over.
static gboolean gst_quorvix_src_unlock_stop(GstBaseSrc* base) {
  GstQuorvixSrc* self = GST_QUORVIX_SRC(base);
  std::lock_guard<std::mutex> guard(self->state->lock);
  if (self->state->capture) self->state->capture->SetFlushing(false);
  return TRUE;
}

static gboolean gst_quorvix_src_query(GstBaseSrc* base, GstQuery* query) {
  // Reports the source as live, with kLatency as the minimum latency and no maximum; all other
  // queries go to the base class.
  if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
    gst_query_set_latency(query, TRUE, kLatency, GST_CLOCK_TIME_NONE);
    return TRUE;
  }
  return GST_BASE_SRC_CLASS(gst_quorvix_src_parent_class)->query(base, query);
}

// A live source shows no frames from while it was paused: those captured meanwhile go.
static GstStateChangeReturn gst_quorvix_src_change_state(GstElement* element,
                                                         GstStateChange transition) {
  GstQuorvixSrc* self = GST_QUORVIX_SRC(element);
  // Done before the parent runs the transition, so the first frame handed on after resuming is
  // marked as a gap.
  if (transition == GST_STATE_CHANGE_PAUSED_TO_PLAYING) {
    std::lock_guard<std::mutex> guard(self->state->lock);
    if (self->state->capture) self->state->capture->DropWaiting();
  }
  return GST_ELEMENT_CLASS(gst_quorvix_src_parent_class)->change_state(element, transition);
}

// Live, so the base class calls create only in PLAYING; time format matches the running-time
// stamps that Deliver puts on each buffer.
static void gst_quorvix_src_init(GstQuorvixSrc* self) {
  self->state = new SrcState;
  gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}

static void gst_quorvix_src_finalize(GObject* object) {
  GstQuorvixSrc* self = GST_QUORVIX_SRC(object);
  // Drops the last caps reference before the state is deleted.
  gst_caps_replace(&self->state->caps, nullptr);
  delete self->state;
  G_OBJECT_CLASS(gst_quorvix_src_parent_class)->finalize(object);
}

static void gst_quorvix_src_class_init(GstQuorvixSrcClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstBaseSrcClass* base_class = GST_BASE_SRC_CLASS(klass);
  GstPushSrcClass* push_class = GST_PUSH_SRC_CLASS(klass);
  GST_DEBUG_CATEGORY_INIT(quorvix_src_debug, "quorvixsrc", 0, "Quorvix camera source");

  object_class->set_property = gst_quorvix_src_set_property;
  object_class->get_property = gst_quorvix_src_get_property;
  object_class->finalize = gst_quorvix_src_finalize;

  // Writable settings may change only up to READY; the board is opened in start, so changes apply
  // at the next start.
  const auto rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                           GST_PARAM_MUTABLE_READY);
  const auto ro = static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(
      object_class, PROP_INDEX,
      g_param_spec_int("index", "Index", "Board index from a scan (-1: the first usable board)",
                       -1, 255, -1, rw));
  g_object_class_install_property(
      object_class, PROP_SERIAL,
      g_param_spec_string("serial", "Serial", "Serial number of the board (overrides index)",
                          nullptr, rw));
  g_object_class_install_property(
      object_class, PROP_PROFILE,
      g_param_spec_string("profile", "Profile",
                          "Camera profile file: configuration, register writes, controls",
                          nullptr, rw));
  g_object_class_install_property(
      object_class, PROP_SIM,
      g_param_spec_string("sim", "Virtual board",
                          "Stream from a virtual board of this kind (usb2, usb3, usb3-packet) "
                          "instead of a real one",
                          nullptr, rw));
  g_object_class_install_property(
      object_class, PROP_TRANSFER_LEVEL,
      g_param_spec_int("transfer-level", "Transfer level",
                       "Bulk transfer length multiplier (0: default; -1: the profile's)", -1,
                       static_cast<gint>(quorvix::support::kMaxTransferLevel), -1, rw));
  g_object_class_install_property(
      object_class, PROP_TRIGGER_MODE,
      g_param_spec_enum("trigger-mode", "Trigger mode", "How the board is told to send a frame",
                        GST_TYPE_QUORVIX_TRIGGER_MODE,
                        static_cast<gint>(TriggerMode::kContinuous), rw));
  g_object_class_install_property(
      object_class, PROP_SIM_BOARD,
      g_param_spec_int("sim-board", "Virtual board id",
                       "Id of the virtual board in use (0: none), for qvxsim_* calls", 0,
                       G_MAXINT, 0, ro));
  g_object_class_install_property(
      object_class, PROP_STATS,
      g_param_spec_boxed("stats", "Statistics",
                         "Frames and bytes handed on, frames dropped, capture errors by code",
                         GST_TYPE_STRUCTURE, ro));

  gst_element_class_set_static_metadata(element_class, "Quorvix camera source",
                                        "Source/Video",
                                        "Streams frames from a Quorvix USB camera board",
                                        "Quorvix SDK");
  // The template lists every format the element may produce; get_caps narrows it to the board's
  // format once the board is open.
  gst_element_class_add_pad_template(
      element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                                          quorvix::gst::TemplateCaps()));
  // Marks the enum type as part of the plugin's API, so documentation tools list it.
  gst_type_mark_as_plugin_api(GST_TYPE_QUORVIX_TRIGGER_MODE, static_cast<GstPluginAPIFlags>(0));

  element_class->change_state = gst_quorvix_src_change_state;
  base_class->start = gst_quorvix_src_start;
  base_class->stop = gst_quorvix_src_stop;
  base_class->get_caps = gst_quorvix_src_get_caps;
  base_class->negotiate = gst_quorvix_src_negotiate;
  base_class->decide_allocation = gst_quorvix_src_decide_allocation;
  base_class->unlock = gst_quorvix_src_unlock;
  base_class->unlock_stop = gst_quorvix_src_unlock_stop;
  base_class->query = gst_quorvix_src_query;
  push_class->create = gst_quorvix_src_create;
}
