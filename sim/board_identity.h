// Who a virtual board is on the bus: its kind, ids, link, serial, firmware and the
// facts of its board logic and sensor, plus the standard descriptors that follow from them.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace quorvix::sim {

enum class BoardKind : uint8_t { kUsb2, kUsb3, kUsb3Packet, kForeign };
enum class StreamFormat : uint8_t { kNone, kPacket, kChunk };

inline constexpr uint16_t kForeignVendorId = 0x2A3B;
inline constexpr uint16_t kForeignProductId = 0x0001;
inline constexpr uint8_t kBulkInEndpoint = 0x81;

struct BoardProperties {
  BoardKind kind = BoardKind::kUsb2;
  bool superSpeed = false;  // link: SuperSpeed, else high speed
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::array<uint8_t, 16> serial = {};
  uint16_t firmware = 0x0314;
  uint8_t logicVersion = 36;
  uint8_t logicYear = 21, logicMonth = 6, logicDay = 6;
  uint8_t sensorAddress = 0x20;
  uint32_t width = 640, height = 480;
  uint8_t pixelBytes = 2;
  uint32_t format = 0;  // image format mode 0..7; 3 is JPEG
  uint32_t fps = 0;     // 0: as fast as the host takes transfers

  bool IsCameraBoard() const { return kind != BoardKind::kForeign; }
  StreamFormat Stream() const {
    switch (kind) {
      case BoardKind::kUsb2:
      case BoardKind::kUsb3Packet: return StreamFormat::kPacket;
      case BoardKind::kUsb3: return StreamFormat::kChunk;
      case BoardKind::kForeign: break;
    }
    return StreamFormat::kNone;
  }
  bool IsJpeg() const { return format == 3; }
};

// Bytes of a standard descriptor as the board answers GET_DESCRIPTOR: device (1),
// configuration set (2, index 0), string (3; index 0 is the LANGID list), BOS set (15).
// Empty when the board has no such descriptor.
std::vector<uint8_t> DescriptorBytes(const BoardProperties& board, uint8_t type, uint8_t index,
                                     uint16_t languageId);

}  // namespace quorvix::sim
