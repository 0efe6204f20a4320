/*
 * Tells the user, once per bus and address per process, that a board cannot be opened without a
 * driver; a mutex-guarded set remembers the locations already reported.
 */
#include "usb/libusb/driver_notice.h"

#include <cstdio>
#include <mutex>
#include <set>

namespace quorvix::usb::libusb {

void WriteDriverNotice(uint8_t bus, uint8_t address) {
  static std::mutex mutex;
  static std::set<unsigned>* told = new std::set<unsigned>;  // never freed: exit may scan
  std::lock_guard<std::mutex> lock(mutex);
  // Bus goes in the high byte, so bus 1, address 5 give key 0x105; a repeated key inserts nothing
  // and returns without writing.
  if (!told->insert(unsigned{bus} << 8 | address).second) return;
  std::fprintf(stderr,
               "quorvix: the camera board at USB bus %u, address %u has no WinUSB driver bound, so "
               "it cannot be opened; bind WinUSB to it (with a tool such as Zadig, or an INF "
               "file that installs WinUSB for it) and open it again\n",
               unsigned{bus}, unsigned{address});
  std::fflush(stderr);
}

}  // namespace quorvix::usb::libusb
