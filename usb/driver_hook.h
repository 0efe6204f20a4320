/* Driver hook: the C entry through which a backend living outside libquorvix.so
 * (the simulated driver of the virtual boards) serves the board-driver requests.
 * A backend registers a table of callbacks; its devices then appear in device
 * enumeration after the devices of the library's own backends, in the backend's
 * index order. All names of this hook carry the prefix qvxdrv_. */
#ifndef QUORVIX_DRIVER_HOOK_H
#define QUORVIX_DRIVER_HOOK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVXDRV_ABI_VERSION 1u
#define QVXDRV_ERROR_IO_PENDING 997u

/* The library's completion record of one overlapped request; opaque to backends. */
typedef struct QvxDrvCompletion QvxDrvCompletion;

typedef struct QvxDrvBackend {
  uint32_t abi_version; /* QVXDRV_ABI_VERSION */
  void *context;        /* handed back to every callback */
  /* Number of devices served now; indexes 0..n-1 keep their order between calls. */
  uint32_t (*device_count)(void *context);
  /* Writes the NUL-terminated path of device index (at most cap bytes); 0 on success. */
  int (*device_path)(void *context, uint32_t index, char *path, uint32_t cap);
  /* Opens the device with this path: an opaque device, or NULL with *error set
   * (also when the path is not one of this backend's). */
  void *(*open)(void *context, const char *path, uint32_t *error);
  /* Closes an opened device; its pending requests have been aborted before. */
  void (*close)(void *context, void *device);
  /* Issues driver request code. Without completion the request is synchronous: return 1
   * with *returned bytes written to out, or 0 with *error. With completion: return 1 when
   * done at once (the backend has called qvxdrv_complete), or 0 with *error 997 when
   * pending (qvxdrv_complete follows later, from any thread), or 0 with another error.
   * The buffers stay valid until completion; a backend may write the status words of a
   * transfer record passed as in. */
  int (*io_control)(void *context, void *device, uint32_t code, void *in, uint32_t in_len,
                    void *out, uint32_t out_len, uint32_t *returned,
                    QvxDrvCompletion *completion, uint32_t *error);
} QvxDrvBackend;

/* Registers a backend; the table must stay valid until it is unregistered. 0 on success. */
int qvxdrv_register_backend(const QvxDrvBackend *backend);
/* Removes a backend; its devices must all be closed. */
void qvxdrv_unregister_backend(const QvxDrvBackend *backend);
/* Completes an overlapped request: error 0 for success, bytes returned. Signals the
 * caller's event. Call exactly once per pending request. */
void qvxdrv_complete(QvxDrvCompletion *completion, uint32_t error, uint32_t bytes);

#ifdef __cplusplus
}
#endif

#endif /* QUORVIX_DRIVER_HOOK_H */
