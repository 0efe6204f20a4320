// Enumeration fields of the configuration record read and written as their raw 32 bits.
// Callers may put any value into emI2cMode and emImageFmtMode (values above the named
// ones have defined meanings), and loading such a value through the enumeration type is
// undefined, so these fields are moved as plain integers.
#pragma once
#include <cstdint>
#include <cstring>

namespace quorvix {

template <typename Enum>
uint32_t RawEnum(const Enum& field) {
  static_assert(sizeof(Enum) == sizeof(uint32_t));
  uint32_t value;
  std::memcpy(&value, &field, sizeof value);
  return value;
}

template <typename Enum>
void SetRawEnum(Enum& field, uint32_t value) {
  static_assert(sizeof(Enum) == sizeof(uint32_t));
  std::memcpy(&field, &value, sizeof value);
}

}  // namespace quorvix
