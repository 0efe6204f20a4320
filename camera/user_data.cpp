// The board's 1024-byte user-data area, at most 32 bytes per request. The board sees
// the address offset by 0x1C00 in wValue and the length in the high byte of wIndex.
#include "camera/camera.h"

namespace quorvix {
namespace {

constexpr uint32_t kUserDataBytes = 1024;
constexpr uint32_t kUserDataChunk = 32;
constexpr uint16_t kUserDataBase = 0x1C00;

// Address first, then length: 40 bytes at 1000 is an address error, at 0 a length error.
Uint32 CheckUserData(Uint16 address, Uint8 length) {
  if (static_cast<uint32_t>(address) + length > kUserDataBytes) return USB_USERDATA_ADDR_ERROR;
  if (length > kUserDataChunk) return USB_USERDATA_LEN_ERROR;
  return USB_CAMERA_NO_ERROR;
}

}  // namespace

// A failed transfer is reported with its code: the caller must not take the bytes (or
// the write) as done.
Uint32 ZuVuvEvororUvu::readUserData(Uint16 address, Uint8 length, Uint8* datas) {
  const Uint32 check = CheckUserData(address, length);
  if (check != USB_CAMERA_NO_ERROR) return check;
  return boardConfig(0xF7, 1, static_cast<Uint16>(kUserDataBase + address),
                     static_cast<Uint16>(length << 8), length, datas, nullptr);
}

Uint32 ZuVuvEvororUvu::writeUserData(Uint16 address, Uint8 length, Uint8* datas) {
  const Uint32 check = CheckUserData(address, length);
  if (check != USB_CAMERA_NO_ERROR) return check;
  return boardConfig(0xF8, 0, static_cast<Uint16>(kUserDataBase + address),
                     static_cast<Uint16>(length << 8), length, datas, nullptr);
}

}  // namespace quorvix
