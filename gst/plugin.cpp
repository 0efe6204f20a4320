// The plugin: registers quorvixsrc.
#include <gst/gst.h>

#include "gst/quorvix_src.h"

#ifndef PACKAGE
#define PACKAGE "quorvix"
#endif

// Registers at rank none, so autoplugging never picks the element; pipelines must name quorvixsrc
// explicitly.
static gboolean plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "quorvixsrc", GST_RANK_NONE, GST_TYPE_QUORVIX_SRC);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, quorvix,
                  "Quorvix USB camera boards", plugin_init, "1.0", "LGPL", "Quorvix SDK",
                  "https://example.invalid/quorvix")
