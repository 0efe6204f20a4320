// Parses of the raw configuration and BOS sets a device returns. The bytes are untrusted:
// every read is bounded by the set, and a set that cannot be walked is reported malformed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "usb/descriptor_tree.h"
#include "usb/driver.h"

namespace quorvix::usb {

// USB 2 devices: endpoint descriptors stand alone. Others: an endpoint may be followed
// by its SuperSpeed companion descriptor.
enum class ParseRule { Usb2, Companion };

// A 16-bit field of a raw descriptor (descriptors are little-endian).
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Builds config from a configuration set of size bytes; endpoint objects are made on
// handle. False when the set is malformed (config then holds what was parsed so far).
bool ParseConfiguration(const uint8_t* set, size_t size, ParseRule rule, DriverHandle handle,
                        UsbConfigInfo* config);

// Builds bos from a BOS set of size bytes. False when the set is malformed.
bool ParseBos(const uint8_t* set, size_t size, UsbBosInfo* bos);

}  // namespace quorvix::usb
