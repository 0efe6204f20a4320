/*
 * Emulates Linux usbfs devices inside a umockdev testbed so that libusb can talk to a
 * sim::VirtualDevice model. Plug writes a sysfs entry built from the model's descriptors, attaches
 * an ioctl handler to the device node, turns that node into a FIFO and sends the add event. Each
 * client ioctl runs through HandleIoctl. Control URBs are answered at once from the model, bulk
 * OUT URBs complete at once, and bulk or interrupt IN URBs wait in per-endpoint queues until the
 * model takes them through TakeTransfer and returns them through CompleteTransfer. Finished URBs
 * queue in done_ until reaped, and the FIFO's fill level tracks whether anything is reapable. One
 * mutex per device guards all of this state.
 */
#include "tests/usbfs/usbfs_testbed.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace quorvix::usbfs_test {

namespace {

constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kGetInterface = 0x0A;

// One URB as the emulation holds it: umockdev's local copies of the client's
// struct usbdevfs_urb and of its buffer. Filling them and completing the reap writes
// them back into libusb's memory.
struct Urb {
  UMockdevIoctlData* urb = nullptr;
  UMockdevIoctlData* buffer = nullptr;  // nullptr for a zero-length transfer
  uint8_t endpoint = 0;
  uint32_t length = 0;
  bool held = false;       // handed to the device model, not yet given back
  bool discarded = false;  // cancelled while held: completes as cancelled
  bool orphaned = false;   // the client went away while the device held it

  usbdevfs_urb* header() const { return reinterpret_cast<usbdevfs_urb*>(urb->data); }
  uint8_t* data() const { return buffer != nullptr ? buffer->data : nullptr; }
  ~Urb() {
    if (buffer != nullptr) g_object_unref(buffer);
    if (urb != nullptr) g_object_unref(urb);
  }
};

// Emits a umockdev "H:" line with the bytes in uppercase hex, for example bytes {0x12, 0x01} give
// "H: descriptors=1201\n".
std::string HexLine(const std::string& name, const uint8_t* bytes, size_t size) {
  std::string line = "H: " + name + "=";
  char hex[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
    line += hex;
  }
  return line + "\n";
}

std::string HexText(const std::string& name, const std::string& text) {
  // For example "1" becomes the bytes 0x31 0x0A, so the line reads "H: busnum=310A".
  std::string withNewline = text + "\n";  // libusb expects sysfs values to end in a newline
  return HexLine(name, reinterpret_cast<const uint8_t*>(withNewline.data()), withNewline.size());
}

}  // namespace

// One emulated device: its sysfs entry, its usbfs node and the URB queues between
// libusb and the device model.
class EmulatedDevice final : public sim::DeviceBus {
 public:
  // The port gives both the usbfs address (port + 1) and the sysfs name. For example port 3 gives
  // "/dev/bus/usb/001/004" and ".../usb1/1-3". All devices sit on bus 001.
  EmulatedDevice(UMockdevTestbed* testbed, int port, std::shared_ptr<sim::VirtualDevice> model,
                 const PlugOptions& options)
      : testbed_(testbed), port_(port), model_(std::move(model)), options_(options) {
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", address());
    devnode_ = node;
    sysfsPath_ = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(port_);
  }

  // Runs only after Unplug has been called, because the testbed destructor unplugs every device
  // before clearing the map.
  ~EmulatedDevice() override {
    if (wakeFd_ >= 0) close(wakeFd_);
    if (handler_ != nullptr) g_object_unref(handler_);
  }

  int address() const { return port_ + 1; }
  const std::string& devnode() const { return devnode_; }

  // The order matters: the sysfs entry must exist before the ioctl handler is attached to its
  // node, the node must be a FIFO before poll() is used, and the model must be told of the bus
  // before the add event lets libusb open the device.
  void Plug() {
    std::vector<uint8_t> descriptors = model_->Descriptor(1, 0, 0);
    // 18 bytes is the size of a USB device descriptor; byte 17 is its configuration count.
    if (descriptors.size() < 18) throw std::runtime_error("device descriptor missing");
    const uint8_t configurations = descriptors[17];
    uint8_t configurationValue = 1;
    for (uint8_t i = 0; i < configurations; ++i) {
      std::vector<uint8_t> config = model_->Descriptor(2, i, 0);
      // Byte 5 of a configuration descriptor is its bConfigurationValue. Only the first
      // configuration's value is reported as the active one; the default is 1 if it is too short.
      if (i == 0 && config.size() >= 9) configurationValue = config[5];
      descriptors.insert(descriptors.end(), config.begin(), config.end());
    }
    // The device descriptor fields are little-endian, so vendor bytes 0x34 0x12 give 0x1234.
    const uint16_t vendor = descriptors[8] | descriptors[9] << 8;
    const uint16_t product = descriptors[10] | descriptors[11] << 8;
    const uint16_t release = descriptors[12] | descriptors[13] << 8;
    char ids[64];
    std::snprintf(ids, sizeof ids, "%04x/%04x/%x", vendor, product, release);
    const std::string product_property = ids;
    char addressText[16];
    std::snprintf(addressText, sizeof addressText, "%03d", address());
    // A model link speed of 4 or above is reported as 5000 Mbit/s; anything lower as 480.
    const std::string speed = model_->LinkSpeed() >= 4 ? "5000" : "480";

    std::string entry;
    entry += "P: " + sysfsPath_.substr(4) + "\n";  // without the leading /sys
    entry += "N: " + devnode_.substr(5) + "\n";     // without the leading /dev/
    entry += "E: DEVNAME=" + devnode_ + "\n";
    entry += "E: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb\n";
    entry += "E: BUSNUM=001\nE: DEVNUM=" + std::string(addressText) + "\n";
    entry += "E: PRODUCT=" + product_property + "\n";
    std::snprintf(ids, sizeof ids, "A: idVendor=%04x\nA: idProduct=%04x\nA: bcdDevice=%04x\n",
                  vendor, product, release);
    entry += ids;
    entry += HexText("busnum", "1");
    entry += HexText("devnum", std::to_string(address()));
    entry += HexText("speed", speed);
    entry += HexText("bConfigurationValue", std::to_string(configurationValue));
    entry += "A: bNumConfigurations=" + std::to_string(configurations) + "\n";
    entry += "A: devpath=" + std::to_string(port_) + "\n";
    // libusb reads the raw descriptors, the device descriptor followed by every configuration,
    // from this sysfs attribute.
    entry += HexLine("descriptors", descriptors.data(), descriptors.size());

    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, entry.c_str(), &error)) {
      std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("umockdev device: " + message);
    }
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&EmulatedDevice::OnIoctl), this);
    g_signal_connect(handler_, "client-vanished", G_CALLBACK(&EmulatedDevice::OnVanished), this);
    if (!umockdev_testbed_attach_ioctl(testbed_, devnode_.c_str(), handler_, &error)) {
      std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("umockdev ioctl: " + message);
    }
    ReplaceNodeByFifo();
    model_->Plugged(this);
    umockdev_testbed_uevent(testbed_, sysfsPath_.c_str(), "add");
  }

  // Unplug runs in two phases. The first, under the lock, marks the device unplugged, ends every
  // queued IN URB with ENODEV and wakes any TakeTransfer waiters so they return false. The model
  // is then stopped without the lock held, because it may still call CompleteTransfer, which takes
  // the lock. A repeated call returns at once.
  void Unplug() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (unplugged_) return;
      unplugged_ = true;
      for (auto& [endpoint, queue] : pending_) {
        for (Urb* urb : queue) FinishLocked(urb, -ENODEV, 0);
        queue.clear();
      }
      UpdateWakeLocked();
    }
    available_.notify_all();
    model_->Unplugged();  // the model stops using the bus before this returns
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // URBs the model did not give back are ended here. Orphaned ones have no client left to reap
      // them, so they are deleted.
      for (Urb* urb : held_) {
        urb->held = false;
        if (urb->orphaned) delete urb;
        else FinishLocked(urb, -ENODEV, 0);
      }
      held_.clear();
      UpdateWakeLocked();
    }
    umockdev_testbed_uevent(testbed_, sysfsPath_.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, sysfsPath_.c_str());
  }

  // Counts IN URBs that are queued or held by the model; finished URBs waiting for a reap are not
  // counted.
  uint32_t SubmittedIn() const {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t count = static_cast<uint32_t>(held_.size());
    for (const auto& [endpoint, queue] : pending_) count += static_cast<uint32_t>(queue.size());
    return count;
  }

  uint64_t PeakMemory() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peakMemory_;
  }

  // DeviceBus: the model takes queued IN transfers and gives them back filled.
  bool TakeTransfer(uint8_t endpoint, sim::PendingTransfer* transfer, uint32_t ms) override {
    std::unique_lock<std::mutex> lock(mutex_);
    auto& queue = pending_[endpoint];
    const bool ready = available_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      return unplugged_ || !queue.empty();
    });
    if (!ready || unplugged_) return false;
    Urb* urb = queue.front();
    queue.pop_front();
    urb->held = true;
    held_.push_back(urb);
    transfer->data = urb->data();
    transfer->capacity = urb->length;
    transfer->token = urb;
    return true;
  }

  // The outcome is chosen in this order: an orphaned URB is deleted; a discarded one ends with
  // ENOENT; after unplug it ends with ENODEV; otherwise it ends with success or EPROTO. On success
  // the byte count is clamped to the buffer, so 600 bytes into a 512-byte URB report 512.
  void CompleteTransfer(const sim::PendingTransfer& transfer, uint32_t bytes, bool ok) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Urb* urb = static_cast<Urb*>(transfer.token);
    auto it = std::find(held_.begin(), held_.end(), urb);
    // A token that is not in held_ was already finished by Unplug, so a late completion is
    // ignored.
    if (it == held_.end()) return;  // already ended by an unplug
    held_.erase(it);
    urb->held = false;
    if (urb->orphaned) {
      delete urb;
    } else if (urb->discarded) {
      FinishLocked(urb, -ENOENT, 0);
    } else if (unplugged_) {
      FinishLocked(urb, -ENODEV, 0);
    } else {
      FinishLocked(urb, ok ? 0 : -EPROTO, ok ? std::min(bytes, urb->length) : 0);
    }
    UpdateWakeLocked();
  }

 private:
  // Returning TRUE tells umockdev that this handler has taken every request; each request is
  // completed inside HandleIoctl.
  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<EmulatedDevice*>(self)->HandleIoctl(client);
    return TRUE;
  }

  static void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer self) {
    static_cast<EmulatedDevice*>(self)->DropClient();
  }

  // The empty regular file umockdev creates for the node always polls writable, which
  // would make libusb spin on REAPURBNDELAY. A FIFO kept full while nothing is
  // reapable, and drained when something is, makes poll() wait instead.
  void ReplaceNodeByFifo() {
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    const std::string node = std::string(root) + devnode_;
    g_free(root);
    if (unlink(node.c_str()) != 0 || mkfifo(node.c_str(), 0666) != 0) {
      throw std::runtime_error("cannot make the device node a FIFO");
    }
    wakeFd_ = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (wakeFd_ < 0) throw std::runtime_error("cannot open the device FIFO");
    std::lock_guard<std::mutex> lock(mutex_);
    UpdateWakeLocked();
  }

  // Runs with mutex_ held. Both loops stop when the non-blocking FIFO returns an error: full on
  // write or empty on read. A full FIFO does not poll writable, so libusb waits; an empty one
  // does, so libusb reaps.
  void UpdateWakeLocked() {
    static char junk[65536];
    if (wakeFd_ < 0) return;
    if (done_.empty()) {
      while (write(wakeFd_, junk, sizeof junk) > 0) {
      }
    } else {
      while (read(wakeFd_, junk, sizeof junk) > 0) {
      }
    }
  }

  // Writes the status and byte count into umockdev's copy of the client's URB header and makes the
  // URB reapable. The caller updates the FIFO afterwards.
  void FinishLocked(Urb* urb, int status, uint32_t actual) {
    urb->header()->status = status;
    urb->header()->actual_length = static_cast<int>(actual);
    done_.push_back(urb);
  }

  // Runs when the client process closes the node or exits. Queued and finished URBs are freed now.
  // Held ones are only marked, because the model still has their buffers and frees them when it
  // gives them back. The memory count restarts at zero.
  void DropClient() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [endpoint, queue] : pending_) {
      for (Urb* urb : queue) delete urb;
      queue.clear();
    }
    for (Urb* urb : done_) delete urb;
    done_.clear();
    for (Urb* urb : held_) urb->orphaned = true;
    memoryInUse_ = 0;
    UpdateWakeLocked();
  }

  // The unplug check is taken under the lock and then released, because Submit, Control, Reap and
  // Discard take the lock themselves.
  void HandleIoctl(UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    long result = 0;
    int error = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // After unplug only reaping and discarding still work, matching the REAP_AFTER_DISCONNECT
      // capability reported below, so libusb can collect the ENODEV completions.
      if (unplugged_ && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_DISCARDURB) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
      }
    }
    switch (request) {
      case USBDEVFS_GET_CAPABILITIES: {
        GError* e = nullptr;
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), &e);
        // Scatter-gather keeps a large bulk transfer one URB, as on xHCI hosts.
        *reinterpret_cast<uint32_t*>(caps->data) =
            USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
            USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT |
            USBDEVFS_CAP_BULK_SCATTER_GATHER;
        g_object_unref(caps);
        break;
      }
      // These requests are accepted as successful without any effect on the model.
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_RELEASEINTERFACE:
      case USBDEVFS_SETINTERFACE:
      case USBDEVFS_SETCONFIGURATION:
      case USBDEVFS_CLEAR_HALT:
      case USBDEVFS_RESETEP:
      case USBDEVFS_RESET:
      case USBDEVFS_DISCONNECT_CLAIM:
        break;
      case USBDEVFS_GETDRIVER:
        result = -1;
        error = ENODATA;  // no kernel driver bound
        break;
      case USBDEVFS_SUBMITURB: {
        // Submit either finishes the URB itself or returns it for the IN queue; on refusal it sets
        // result and error.
        Urb* forDevice = Submit(arg, &result, &error);
        // The submission's own completion writes the URB back to the client: only then
        // may the device model start filling it.
        umockdev_ioctl_client_complete(client, result, error);
        if (forDevice != nullptr) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_[forDevice->endpoint].push_back(forDevice);
          }
          available_.notify_all();
        }
        return;
      }
      case USBDEVFS_REAPURBNDELAY:
        // When nothing is reapable the client gets EAGAIN, or ENODEV once the device is unplugged,
        // which libusb treats as disconnection.
        if (Reap(client, arg)) return;  // completed inside
        result = -1;
        error = EAGAIN;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (unplugged_) error = ENODEV;
        }
        break;
      case USBDEVFS_DISCARDURB:
        if (!Discard(arg)) {
          result = -1;
          error = EINVAL;  // no longer pending
        }
        break;
      default:
        result = -1;
        error = ENOTTY;
        break;
    }
    umockdev_ioctl_client_complete(client, result, error);
  }

  // Takes a submitted URB in; returns it when it waits for the device model's stream.
  Urb* Submit(UMockdevIoctlData* arg, long* result, int* error) {
    GError* e = nullptr;
    auto* urb = new Urb;
    urb->urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &e);
    if (urb->urb == nullptr) {
      g_clear_error(&e);
      delete urb;
      *result = -1;
      *error = EFAULT;
      return nullptr;
    }
    usbdevfs_urb* header = urb->header();
    urb->endpoint = header->endpoint;
    // A negative buffer_length is treated as 0, which leaves buffer null.
    urb->length = header->buffer_length > 0 ? static_cast<uint32_t>(header->buffer_length) : 0;
    if (urb->length > 0) {
      // The buffer is resolved through the pointer stored in the client's header, so the model
      // works on umockdev's copy of that memory.
      urb->buffer = umockdev_ioctl_data_resolve(urb->urb, offsetof(usbdevfs_urb, buffer),
                                                urb->length, &e);
      if (urb->buffer == nullptr) {
        g_clear_error(&e);
        delete urb;
        *result = -1;
        *error = EFAULT;
        return nullptr;
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // For example, with a budget of 1024 and 768 bytes in use, a 512-byte submission would reach
      // 1280 and is refused with ENOMEM, leaving the count unchanged.
      if (options_.memoryBudget != 0 && memoryInUse_ + urb->length > options_.memoryBudget) {
        delete urb;
        *result = -1;
        *error = ENOMEM;
        return nullptr;
      }
      memoryInUse_ += urb->length;
      peakMemory_ = std::max(peakMemory_, memoryInUse_);
    }
    if (header->type == USBDEVFS_URB_TYPE_CONTROL) {
      Control(urb);
      return nullptr;
    }
    if ((header->type == USBDEVFS_URB_TYPE_BULK || header->type == USBDEVFS_URB_TYPE_INTERRUPT) &&
        (urb->endpoint & 0x80) != 0) {
      return urb;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (header->type == USBDEVFS_URB_TYPE_BULK) {
      FinishLocked(urb, 0, urb->length);  // OUT data is taken as sent
      UpdateWakeLocked();
    } else {
      memoryInUse_ -= urb->length;
      delete urb;
      *result = -1;
      *error = EINVAL;
    }
    return nullptr;
  }

  // A control URB: the 8-byte setup packet, then the data stage.
  void Control(Urb* urb) {
    int status = 0;
    uint32_t actual = 0;
    if (urb->length < 8) {
      status = -EINVAL;
    } else {
      uint8_t* bytes = urb->data();
      sim::SetupPacket setup{bytes[0], bytes[1], static_cast<uint16_t>(bytes[2] | bytes[3] << 8),
                             static_cast<uint16_t>(bytes[4] | bytes[5] << 8),
                             static_cast<uint16_t>(bytes[6] | bytes[7] << 8)};
      const uint32_t room = std::min<uint32_t>(setup.wLength, urb->length - 8);
      uint8_t* data = bytes + 8;
      // The model is asked without our lock held: it may use the bus from its own thread.
      if (setup.bmRequestType == 0x80 && setup.bRequest == kGetDescriptor) {
        const std::vector<uint8_t> d = model_->Descriptor(static_cast<uint8_t>(setup.wValue >> 8),
                                                          static_cast<uint8_t>(setup.wValue),
                                                          setup.wIndex);
        if (d.empty()) {
          status = -EPIPE;
        } else {
          actual = std::min<uint32_t>(room, static_cast<uint32_t>(d.size()));
          std::memcpy(data, d.data(), actual);
        }
      } else if (setup.bmRequestType == 0x81 && setup.bRequest == kGetInterface) {
        const int setting = model_->AlternateSetting();
        if (setting < 0 || room < 1) {
          status = -EPIPE;
        } else {
          data[0] = static_cast<uint8_t>(setting);
          actual = 1;
        }
      } else {
        // For other requests the model returns a byte count or a negative value for a stall. For
        // OUT requests the whole room is reported as sent.
        const int r = model_->ControlRequest(setup, data);
        if (r < 0) status = -EPIPE;
        else actual = (setup.bmRequestType & 0x80) ? std::min<uint32_t>(room, static_cast<uint32_t>(r))
                                                   : room;
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    FinishLocked(urb, status, actual);
    UpdateWakeLocked();
  }

  // Hands a finished URB back: the argument holds the client's pointer slot, which is
  // pointed at the URB kept since its submission.
  bool Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    Urb* urb = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (done_.empty()) return false;
      urb = done_.front();
      done_.pop_front();
      memoryInUse_ -= std::min<uint64_t>(memoryInUse_, urb->length);
      UpdateWakeLocked();
    }
    GError* e = nullptr;
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &e);
    // umockdev maps the local URB copy back to the client's own address, so libusb receives the
    // pointer it submitted.
    umockdev_ioctl_data_set_ptr(slot, 0, urb->urb);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(slot);
    delete urb;  // the slot holds its own references until the write-back is done
    return true;
  }

  // The argument is compared with the client address of each URB. A queued URB ends with ENOENT at
  // once. A held one is only flagged, and a second discard of it returns false. An unknown or
  // already finished URB returns false, which gives EINVAL.
  bool Discard(UMockdevIoctlData* arg) {
    const gulong target = *reinterpret_cast<gulong*>(arg->data);
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [endpoint, queue] : pending_) {
      for (auto it = queue.begin(); it != queue.end(); ++it) {
        if ((*it)->urb->client_addr != target) continue;
        Urb* urb = *it;
        queue.erase(it);
        FinishLocked(urb, -ENOENT, 0);
        UpdateWakeLocked();
        return true;
      }
    }
    for (Urb* urb : held_) {
      if (urb->urb->client_addr == target && !urb->discarded) {
        urb->discarded = true;  // ends as cancelled when the model gives it back
        return true;
      }
    }
    return false;
  }

  UMockdevTestbed* testbed_;
  const int port_;
  std::shared_ptr<sim::VirtualDevice> model_;
  const PlugOptions options_;
  std::string devnode_;
  std::string sysfsPath_;
  UMockdevIoctlBase* handler_ = nullptr;
  int wakeFd_ = -1;

  // Guards every field below. It is also the lock that available_ waits on in TakeTransfer.
  mutable std::mutex mutex_;
  std::condition_variable available_;
  std::map<uint8_t, std::deque<Urb*>> pending_;  // IN URBs waiting for the model
  // URBs the model has taken and not yet given back.
  std::vector<Urb*> held_;
  // Finished URBs in completion order, reaped from the front. The FIFO is empty exactly when this
  // holds something.
  std::deque<Urb*> done_;
  // Set once by Unplug and never cleared.
  bool unplugged_ = false;
  uint64_t memoryInUse_ = 0;
  uint64_t peakMemory_ = 0;
};

// Devices are keyed by the port id given at plug and are never removed before destruction, so ids
// stay valid and are never reused.
struct UsbfsTestbed::State {
  UMockdevTestbed* testbed = nullptr;
  mutable std::mutex mutex;
  int nextPort = 1;
  std::map<int, std::unique_ptr<EmulatedDevice>> devices;
};

namespace {
UsbfsTestbed* gTestbed = nullptr;
}

// Creates the instance on first use; Shutdown destroys it, and a later Get would create a new one.
UsbfsTestbed& UsbfsTestbed::Get() {
  if (gTestbed == nullptr) gTestbed = new UsbfsTestbed;
  return *gTestbed;
}

void UsbfsTestbed::Shutdown() {
  delete gTestbed;
  gTestbed = nullptr;
}

bool UsbfsTestbed::InMockEnvironment() { return umockdev_in_mock_environment(); }

UsbfsTestbed::UsbfsTestbed() : state_(new State) {
  state_->testbed = umockdev_testbed_new();
}

// Devices are unplugged and destroyed before the umockdev testbed they point to is released.
UsbfsTestbed::~UsbfsTestbed() {
  UnplugAll();
  state_->devices.clear();
  g_object_unref(state_->testbed);
}

int UsbfsTestbed::Plug(std::shared_ptr<sim::VirtualDevice> device, const PlugOptions& options) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const int id = state_->nextPort++;  // a fresh port and address for every plug
  auto emulated = std::make_unique<EmulatedDevice>(state_->testbed, id, std::move(device), options);
  emulated->Plug();
  state_->devices[id] = std::move(emulated);
  return id;
}

// The state lock is released before the device unplugs, because that waits for the model to stop.
// The pointer stays valid because entries are only erased in the destructor. An unknown id is
// ignored.
void UsbfsTestbed::Unplug(int id) {
  EmulatedDevice* device = nullptr;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->devices.find(id);
    if (it == state_->devices.end()) return;
    device = it->second.get();
  }
  // Devices stay alive after unplug: libusb may still hold their node open.
  device->Unplug();
}

// Ids are copied first, so Unplug can take the state lock again for each one.
void UsbfsTestbed::UnplugAll() {
  std::vector<int> ids;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (auto& [id, device] : state_->devices) ids.push_back(id);
  }
  for (int id : ids) Unplug(id);
}

// An unknown id gives an empty string; the two counters below give 0.
std::string UsbfsTestbed::DevicePath(int id) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto it = state_->devices.find(id);
  return it == state_->devices.end() ? std::string() : it->second->devnode();
}

uint32_t UsbfsTestbed::SubmittedInTransfers(int id) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto it = state_->devices.find(id);
  return it == state_->devices.end() ? 0 : it->second->SubmittedIn();
}

uint64_t UsbfsTestbed::PeakMemory(int id) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto it = state_->devices.find(id);
  return it == state_->devices.end() ? 0 : it->second->PeakMemory();
}

}  // namespace quorvix::usbfs_test
