/* Capture demo: a virtual USB 3 board streams as fast as the host takes frames; the main
 * thread drives the capture while a reader thread takes the frames out of the ring. Once
 * a second it prints frames per second, MB/s and the error counts; a few frames are
 * written to files (PGM for the grey-scale stream, JPG for the JPEG stream) so that one
 * sees real pictures. Usage: quorvix_capture_demo [output folder] [seconds per stream] */
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#ifdef _WIN32
#include <direct.h>
/* Windows' _mkdir takes no mode; elsewhere the folder gets 0755. */
#define make_folder(path) _mkdir(path)
#else
#define make_folder(path) mkdir(path, 0755)
#endif

#include "capi/quorvix.h"
#include "sim/quorvix_sim.h"
#include "tools/support/result_codes.h"

/* Frames written to files for each stream; later frames are only counted. */
enum { kFramesToSave = 3 };

/* Shared by the main thread and the reader thread: stop, frames and bytes are atomic because both
   touch them, while saved is used only by the reader. */
typedef struct Reader {
  QuorvixCamera *camera;
  const char *folder;
  const char *name;
  atomic_int stop;
  atomic_ullong frames;
  atomic_ullong bytes;
  int saved;
} Reader;

/* Monotonic time, so rates are not upset by changes to the wall clock. */
static double now_seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void save_frame(Reader *r, const FrameData *f) {
  const CameraCfg *c = &f->stFrameCfg;
  char path[512];
  const int jpeg = c->emImageFmtMode == FORMAT_MODE_JPG;
  snprintf(path, sizeof path, "%s/%s-%d.%s", r->folder, r->name, r->saved, jpeg ? "jpg" : "pgm");
  FILE *out = fopen(path, "wb");
  if (out == NULL) {
    fprintf(stderr, "cannot write %s: %s\n", path, strerror(errno));
    return;
  }
  /* A PGM header for 8-bit grey with maxval 255, followed by the frame bytes unchanged; a JPEG
     frame is written as its bytes alone. */
  if (!jpeg) fprintf(out, "P5\n%u %u\n255\n", c->u32Width, c->u32Height);
  fwrite(f->pu8FrameBuf, 1, c->u32Size, out);
  fclose(out);
  printf("  wrote %s (%u bytes)\n", path, c->u32Size);
}

static void *read_frames(void *arg) {
  Reader *r = arg;
  while (!atomic_load(&r->stop)) {
    FrameData *f = NULL;
    /* No frame is ready, so it waits 100 microseconds and polls again, which lets the loop still
       see stop. */
    if (Quorvix_readImage(r->camera, &f) != USB_CAMERA_NO_ERROR) {
      struct timespec pause = {0, 100000};
      nanosleep(&pause, NULL);
      continue;
    }
    atomic_fetch_add(&r->frames, 1);
    atomic_fetch_add(&r->bytes, f->stFrameCfg.u32Size);
    if (r->saved < kFramesToSave) {
      save_frame(r, f);
      r->saved++;
    }
    /* Called once for each frame read, after its bytes are counted and possibly saved. */
    Quorvix_del(r->camera);
  }
  return NULL;
}

static int open_board(int board, CameraCfg *cfg, QuorvixCamera **camera) {
  char serial[17];
  /* The name a virtual board reports: board 3 gives "QVXSIM0000000003". The 17-byte buffer leaves
     room for the NUL, which the 16-byte compare ignores. */
  snprintf(serial, sizeof serial, "QVXSIM%010d", board);
  ScanEntry entries[255];
  const Uint32 found = Quorvix_scan(entries);
  for (Uint32 i = 0; i < found; ++i) {
    if (memcmp(entries[i].u8Serial, serial, 16) == 0) {
      const Uint32 rc = Quorvix_open(camera, cfg, entries[i].u8UsbIdx);
      if (rc == USB_CAMERA_NO_ERROR) return 0;
      char why[48];
      fprintf(stderr, "open failed: %s\n", quorvix_result_describe(rc, why, sizeof why));
      return -1;
    }
  }
  fprintf(stderr, "the virtual board was not found\n");
  return -1;
}

/* Streams one virtual board for `seconds` and reports as it goes. */
static int stream(const char *folder, const char *name, uint32_t width, uint32_t height,
                  format_mode format, double seconds) {
  qvxsim_props props = qvxsim_default_props();
  props.width = width;
  props.height = height;
  props.pixel_bytes = 1;
  props.format = (uint32_t)format;
  const int board = qvxsim_attach(QVXSIM_KIND_USB3, &props);
  if (board <= 0) return -1;

  CameraCfg cfg;
  memset(&cfg, 0, sizeof cfg);
  cfg.u32Width = width;
  cfg.u32Height = height;
  cfg.u8PixelBytes = 1;
  cfg.u8PixelBits = 8;
  cfg.u32I2cAddr = 0x20;
  cfg.emI2cMode = I2C_MODE_16_16;
  cfg.emImageFmtMode = format;
  QuorvixCamera *camera = NULL;
  if (open_board(board, &cfg, &camera) != 0) {
    /* open can leave a handle behind on failure, so it is closed before detaching. */
    if (camera != NULL) Quorvix_close(camera);
    qvxsim_detach(board);
    return -1;
  }
  printf("%s: %ux%u %s from a virtual USB 3 board\n", name, width, height,
         format == FORMAT_MODE_JPG ? "JPEG" : "8-bit");

  Reader reader = {.camera = camera, .folder = folder, .name = name};
  pthread_t thread;
  Uint32 rc = Quorvix_beginCaptureImage(camera);
  if (rc != USB_CAMERA_NO_ERROR || pthread_create(&thread, NULL, read_frames, &reader) != 0) {
    char why[48];
    fprintf(stderr, "capture start failed: %s\n", quorvix_result_describe(rc, why, sizeof why));
    Quorvix_close(camera);
    qvxsim_detach(board);
    return -1;
  }

  unsigned long long timeouts = 0, length = 0, sequence = 0, markers = 0, other = 0;
  unsigned long long lastFrames = 0, lastBytes = 0;
  const double start = now_seconds();
  double tick = start + 1.0;
  while (now_seconds() - start < seconds) {
    rc = Quorvix_captureImage(camera);
    /* Codes of 0x100 and above are counted by kind as errors; lower codes are not counted. */
    if (rc >= 0x100) {
      switch (rc) {
        case USB_CAMERA_USB_TIMEOUT_ERROR: timeouts++; break;
        case USB_CAMERA_DATA_LEN_ERROR: length++; break;
        case USB_CAMERA_FRAME_INDEX_ERROR: sequence++; break;
        case USB_CAMERA_DATA_LACK_ERROR: markers++; break;
        default: other++; break;
      }
    }
    const double t = now_seconds();
    /* Each report shows the differences since the previous one, taken over about one second. */
    if (t >= tick) {
      const unsigned long long frames = atomic_load(&reader.frames);
      const unsigned long long bytes = atomic_load(&reader.bytes);
      printf("  %5.1f s: %6.1f frames/s, %8.1f MB/s read; errors: time-out %llu, length %llu, "
             "sequence %llu, markers %llu, other %llu\n",
             t - start, (double)(frames - lastFrames), (double)(bytes - lastBytes) / 1e6,
             timeouts, length, sequence, markers, other);
      lastFrames = frames;
      lastBytes = bytes;
      /* Stepping tick by a whole second rather than from t keeps reports on whole seconds after
         start. */
      tick += 1.0;
    }
  }
  /* Capture ends before stop is raised and the thread is joined. The camera is closed only after
     the join, since the reader calls into it until then. */
  Quorvix_endCaptureImage(camera);
  atomic_store(&reader.stop, 1);
  pthread_join(thread, NULL);
  printf("  %llu frames read in %.1f s\n", (unsigned long long)atomic_load(&reader.frames),
         now_seconds() - start);
  Quorvix_close(camera);
  qvxsim_detach(board);
  return 0;
}

int main(int argc, char **argv) {
  const char *folder = argc > 1 ? argv[1] : "demo-frames";
  /* atof gives 0 for text that is no number, which makes the capture loop end at once. */
  const double seconds = argc > 2 ? atof(argv[2]) : 3.0;
  /* An existing folder is accepted. */
  if (make_folder(folder) != 0 && errno != EEXIST) {
    fprintf(stderr, "cannot create %s: %s\n", folder, strerror(errno));
    return 1;
  }
  int failed = stream(folder, "grey", 1280, 720, FORMAT_MODE_RAW, seconds);
  /* The JPEG stream runs even when the grey one failed; either failure gives exit status 1. */
  failed |= stream(folder, "jpeg", 640, 480, FORMAT_MODE_JPG, seconds);
  return failed ? 1 : 0;
}
