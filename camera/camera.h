// The camera object: one board, its configuration, the board facts learnt at open,
// the frame ring, the capture circle and the control-script engine.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "camera/board_ids.h"
#include "camera/usb_camera_lib.h"
#include "platform/completion.h"
#include "platform/event.h"

struct Controller;

namespace quorvix {

namespace usb {
class UsbBoard;
}

inline constexpr uint32_t kRingSlots = 6;
inline constexpr uint32_t kTransferSlots = 64;
inline constexpr int32_t kNoCapture = 0xFFFF;  // transferIndex while no capture runs

// One transfer of the capture circle.
struct TransferSlot {
  uint8_t* buffer = nullptr;
  platform::Event* event = nullptr;
  platform::CompletionRecord completion;
  uint8_t* context = nullptr;  // transfer context returned by BeginTransfer
};

class ZuVuvEvororUvu final : public UsbCameraLib {
 public:
  ZuVuvEvororUvu();
  ~ZuVuvEvororUvu() override;
  ZuVuvEvororUvu(const ZuVuvEvororUvu&) = delete;
  ZuVuvEvororUvu& operator=(const ZuVuvEvororUvu&) = delete;

  // Discovery, open and close (camera/open.cpp).
  Uint32 findDevicesByVid(Uint32* indices, Uint16 vid) override;
  Uint32 scan(ScanEntry* entries) override;
  Uint32 open(CameraCfg* cfg, Uint32 usbIdx) override;
  Uint32 autoopen(CameraCfg* cfg) override;
  Uint32 close() override;
  Uint32 setCamCfg(CameraCfg* cfg) override;
  Uint32 getSensorCfg(CameraCfg* cfg) override;

  // Capture engine (camera/capture.cpp).
  Uint32 beginCaptureImage() override;
  Uint32 captureImage() override;
  Uint32 endCaptureImage() override;

  // Frame ring (camera/frame_ring.cpp).
  Uint32 readImage(FrameData** frame) override;
  Uint32 del() override;
  Uint32 flush() override;
  Uint32 availableImage() override;

  // Trigger and acquisition modes (camera/trigger.cpp).
  Uint32 shot() override;
  Uint32 softTrigger() override;
  Uint32 isFrameReady() override;
  Uint32 getSingleFrame(FrameData** frame, Uint32 time_out) override;
  Uint32 setMode(Uint32 mode) override;

  // Registers (camera/registers.cpp), board requests (camera/board_access.cpp) and user
  // data (camera/user_data.cpp).
  Uint32 writeSensorReg(Uint32 regAddr, Uint32 val) override;
  Uint32 readSensorReg(Uint32 regAddr, Uint32* regValue) override;
  Uint32 getUsbType(Uint8* board, Uint8* link) override;
  Uint32 writeReg_8_8(Uint32 shipAddr, Uint32 regAddr, Uint32 val) override;
  Uint32 readReg_8_8(Uint32 shipAddr, Uint32 regAddr, Uint32* regValue) override;
  Uint32 writeReg_8_16(Uint32 shipAddr, Uint32 regAddr, Uint32 val) override;
  Uint32 readReg_8_16(Uint32 shipAddr, Uint32 regAddr, Uint32* regValue) override;
  Uint32 writeReg_16_8(Uint32 shipAddr, Uint32 regAddr, Uint32 val) override;
  Uint32 readReg_16_8(Uint32 shipAddr, Uint32 regAddr, Uint32* regValue) override;
  Uint32 writeReg_16_16(Uint32 shipAddr, Uint32 regAddr, Uint32 val) override;
  Uint32 readReg_16_16(Uint32 shipAddr, Uint32 regAddr, Uint32* regValue) override;
  Uint32 writeReg_16_32(Uint32 shipAddr, Uint32 regAddr, Uint32 val) override;
  Uint32 readReg_16_32(Uint32 shipAddr, Uint32 regAddr, Uint32* regValue) override;
  Uint32 boardConfig(Uint8 command, Uint8 direction, Uint16 value, Uint16 index, Uint32 buffsize,
                     Uint8* datas, Uint32* transferred) override;
  void enableForceRead() override;
  void disableForceRead() override;
  Uint32 readUserData(Uint16 address, Uint8 length, Uint8* datas) override;
  Uint32 writeUserData(Uint16 address, Uint8 length, Uint8* datas) override;

  // Controls (camera/controls_glue.cpp).
  Uint32 registerCtrls(ControlRecord* controls, Uint32 controls_length) override;
  Uint32 setCtrl(const char* func_name, int64_t val, void* context) override;

  // The control engine's life (camera/controls_glue.cpp): created at construction with
  // the camera's callbacks, released at destruction.
  void createControlEngine();
  void releaseControlEngine();

  // Internal operations.
  Uint32 startBoard();
  // One clock exchange with the board: request 0xB0 in, then 0xB1 out with the first
  // 8 reply bytes and the host time (camera/clock_sync.cpp).
  void exchangeClock();
  // Closes, releases and deletes the attached device, if any (camera/open.cpp).
  void releaseDevice();
  // Makes an opened board the camera's device (camera/open.cpp).
  void attachDevice(usb::UsbBoard* board);
  // Frees every ring buffer, current and retired, and empties the ring (camera/frame_ring.cpp).
  void freeFrameRing();
  Uint32 applyCfg(CameraCfg* cfg);
  void probeBoard();
  void syncClock(bool force);
  Uint32 allocFrameRing();
  // Asks the reader to drop every frame assembled so far (camera/frame_ring.cpp).
  void requestEmpty();
  // Carries out a requested empty, if any; true when it did (camera/frame_ring.cpp).
  bool takeRequestedEmpty();
  // The reader's entry to and exit from readImage and del, and an empty carried out by
  // another thread while the reader holds no frame (camera/frame_ring.cpp).
  void enterReader();
  void leaveReader();
  void emptyIfReaderOut();
  Uint32 queueTransfers();
  bool triggerSupported();
  Uint32 assemblePacketStream(const uint8_t* data, int32_t length, uint32_t& frameBytes,
                              uint8_t& framesDone);
  Uint32 assembleChunkStream(const uint8_t* data, int32_t length, uint32_t& frameBytes,
                             uint8_t& framesDone);

  // Configuration (the CameraCfg fields without u32Size).
  Uint32 u32CameraType = 0;
  Uint16 u16Vid = 0;
  Uint32 u32Width = 0;
  Uint32 u32Height = 0;
  Uint8 u8PixelBytes = 0;
  Uint8 u8PixelBits = 0;
  i2c_mode emI2cMode = I2C_MODE_8_8;
  format_mode emImageFmtMode = FORMAT_MODE_RAW;
  Uint32 u32I2cAddr = 0;
  Uint32 u32TransLvl = 0;
  uint32_t usbType = 0;

  // Owned objects.
  ::Controller* controller = nullptr;
  usb::UsbBoard* device = nullptr;

  // Board facts and transfer geometry.
  uint32_t bufAlign = 0;
  uint32_t transferLen = 0;
  uint32_t packetSize = 0;
  uint8_t boardUsbType = 0;
  uint8_t linkUsbType = 0;
  uint16_t fwVersion = 0;
  uint32_t logicDate[3] = {0, 0, 0};
  std::atomic<uint32_t> forceRead{0};
  std::atomic<uint8_t> reconfiguring{0};
  int64_t lastClockSync = 0;

  // Capture circle.
  TransferSlot transferSlots[kTransferSlots];
  int32_t transferIndex = kNoCapture;

  // Frame ring: a single-producer single-consumer queue; each index is written by one
  // side only and published with release order.
  FrameData ringSlots[kRingSlots] = {};
  std::atomic<uint32_t> readIndex{0};
  std::atomic<uint32_t> writeIndex{0};
  // A ring reset asked for by shot or setCamCfg beside a running reader: the slot the
  // read index moves to, at once when the reader holds no frame, else at the reader's next
  // readImage or del (kNoEmptyRequest when none). So assembly never refills a held frame.
  static constexpr uint32_t kNoEmptyRequest = UINT32_MAX;
  std::atomic<uint32_t> emptyTo{kNoEmptyRequest};
  // Whether the reader may hold a frame: kReaderOut while it is in none of readImage and
  // del and holds no frame, so a requested empty can be carried out at once; kReaderIn
  // from readImage to del; kReaderEmptying while another thread carries one out.
  enum : uint32_t { kReaderOut, kReaderIn, kReaderEmptying };
  std::atomic<uint32_t> readerHold{kReaderOut};
  uint32_t frameBytes = 0;
  // Whether frame assembly has every byte of the frame in progress. A reconfiguration
  // drops the bytes held (and the transfers that arrive meanwhile), and a frame that
  // outgrows its size without a frame end is cut; the rest of such a frame can still add
  // up to the expected size, so assembly skips it up to the next frame boundary and hands
  // out nothing for it. kFrameLostToggleSeen: the chunk stream's toggle has been seen since.
  enum : uint8_t { kFrameInSync, kFrameLost, kFrameLostToggleSeen };
  uint8_t frameSync = kFrameInSync;
  // A transfer with data dropped during a reconfiguration; written by the capture thread
  // alone, which turns it into a lost frame once assembly runs again.
  bool transferDropped = false;
  uint32_t expectedFrameSize = 0;
  // Bytes of each slot's buffer (at least FrameBufferBytes of camera/frame_size.h: a larger
  // buffer is kept when the configuration shrinks), 0 while the slot has none.
  // allocFrameRing sets it together with pu8FrameBuf; frame assembly bounds every copy
  // into a slot by it.
  uint32_t frameBufCapacity[kRingSlots] = {};
  // Buffers replaced by allocFrameRing while a reader may still hold a frame in them;
  // freed at close and destruction (camera/frame_buffers.h).
  uint8_t* retiredFrameBufs = nullptr;

  // 1 while the capture thread assembles into the ring. setCamCfg raises reconfiguring
  // (shot raises emptyRequested) and then waits for this to drop before it replaces the
  // ring's buffers (empties the ring).
  std::atomic<uint8_t> assembling{0};
  std::atomic<uint8_t> emptyRequested{0};
  // Serialises the two ring resets that may run beside a capture: setCamCfg and shot.
  std::mutex ringResetMutex;

  // Calls driving the transfer circle that are in progress, and the flag of a stopper
  // that waits for them to leave (camera/capture_gate.h).
  std::atomic<uint32_t> captureCalls{0};
  std::atomic<uint8_t> captureStopping{0};
  // Serialises the stoppers (endCaptureImage and close from several threads).
  std::mutex stopMutex;
  // Set when a board request found the device gone; cleared when a board is attached.
  std::atomic<uint8_t> boardGone{0};

  // Stream state.
  uint16_t lastFrameSeq = 0xFFFF;
  uint8_t lastFrameToggle = 0;
  std::atomic<uint32_t> triggerMode{0};

  // Serialises vendor requests: the capture thread's clock synchronisation and other
  // threads' register access share the one control endpoint.
  std::mutex boardConfigMutex;
};

}  // namespace quorvix
