// quorvixsrc: a live source element streaming a Quorvix camera board (or a virtual one)
// over the C interface.
#pragma once
#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_QUORVIX_SRC (gst_quorvix_src_get_type())
G_DECLARE_FINAL_TYPE(GstQuorvixSrc, gst_quorvix_src, GST, QUORVIX_SRC, GstPushSrc)

#define GST_TYPE_QUORVIX_TRIGGER_MODE (gst_quorvix_trigger_mode_get_type())
GType gst_quorvix_trigger_mode_get_type(void);

G_END_DECLS
