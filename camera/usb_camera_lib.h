// The abstract camera: 40 virtual operations in a fixed slot order. Both front doors
// reach a camera only through this table, so any implementation can stand behind a
// handle; it overrides what it supports and inherits the defaults for the rest.
#pragma once
#include <cstdint>

#include "camera/records.h"

namespace quorvix {

// The operations a handle can reach, each with its slot number as a trailing comment; an
// implementation overrides the slots it supports, and adding or moving a declaration shifts every
// slot after it. Defaults return 0, which callers read as USB_CAMERA_NO_ERROR, or as a count of
// zero for findDevicesByVid and scan.
class UsbCameraLib {
 public:
  // Virtual so that Quorvix_close and Quorvix_scan, which delete through a UsbCameraLib pointer,
  // run the implementation's destructor too.
  virtual ~UsbCameraLib() = default;                                         // 0
  virtual Uint32 findDevicesByVid(Uint32* /*indices*/, Uint16 /*vid*/) { return 0; }  // 1
  // The default leaves entries untouched and reports no boards.
  virtual Uint32 scan(ScanEntry* /*entries*/) { return 0; }                  // 2
  virtual Uint32 open(CameraCfg* /*cfg*/, Uint32 /*usbIdx*/) { return 0; }   // 3
  virtual Uint32 autoopen(CameraCfg* /*cfg*/) { return 0; }                  // 4
  virtual Uint32 close() { return 0; }                                       // 5
  virtual Uint32 beginCaptureImage() { return 0; }                           // 6
  virtual Uint32 captureImage() { return 0; }                                // 7
  virtual Uint32 endCaptureImage() { return 0; }                             // 8
  // Implementations store a frame pointer here; the default leaves *frame as it was, so a caller
  // should not read it after a 0 from the default.
  virtual Uint32 readImage(FrameData** /*frame*/) { return 0; }              // 9
  virtual Uint32 del() { return 0; }                                         // 10
  virtual Uint32 flush() { return 0; }                                       // 11
  virtual Uint32 availableImage() { return 0; }                              // 12
  virtual Uint32 shot() { return 0; }                                        // 13
  virtual Uint32 writeSensorReg(Uint32 /*regAddr*/, Uint32 /*val*/) { return 0; }      // 14
  virtual Uint32 readSensorReg(Uint32 /*regAddr*/, Uint32* /*regValue*/) { return 0; } // 15
  virtual Uint32 getSensorCfg(CameraCfg* /*cfg*/) { return 0; }              // 16
  virtual Uint32 getUsbType(Uint8* /*board*/, Uint8* /*link*/) { return 0; } // 17
  virtual Uint32 writeReg_8_8(Uint32, Uint32, Uint32) { return 0; }          // 18
  virtual Uint32 readReg_8_8(Uint32, Uint32, Uint32*) { return 0; }          // 19
  virtual Uint32 writeReg_8_16(Uint32, Uint32, Uint32) { return 0; }         // 20
  virtual Uint32 readReg_8_16(Uint32, Uint32, Uint32*) { return 0; }         // 21
  virtual Uint32 writeReg_16_8(Uint32, Uint32, Uint32) { return 0; }         // 22
  virtual Uint32 readReg_16_8(Uint32, Uint32, Uint32*) { return 0; }         // 23
  virtual Uint32 writeReg_16_16(Uint32, Uint32, Uint32) { return 0; }        // 24
  virtual Uint32 readReg_16_16(Uint32, Uint32, Uint32*) { return 0; }        // 25
  // The first pure operations: slots 26, 27 and 33 to 39 have no default, so an implementation
  // cannot be instantiated until it defines every one of them.
  virtual Uint32 writeReg_16_32(Uint32 shipAddr, Uint32 regAddr, Uint32 val) = 0;        // 26
  virtual Uint32 readReg_16_32(Uint32 shipAddr, Uint32 regAddr, Uint32* regValue) = 0;   // 27
  // Direction 0 sends buffsize bytes of datas and 1 receives into datas, as the two C board-config
  // functions pass it; transferred may be null, as the user-data code passes it.
  virtual Uint32 boardConfig(Uint8 /*command*/, Uint8 /*direction*/, Uint16 /*value*/,
                             Uint16 /*index*/, Uint32 /*buffsize*/, Uint8* /*datas*/,
                             Uint32* /*transferred*/) { return 0; }          // 28
  // The force-read pair returns nothing, so the C wrappers supply their own 0.
  virtual void enableForceRead() {}                                          // 29
  virtual void disableForceRead() {}                                         // 30
  virtual Uint32 readUserData(Uint16 /*address*/, Uint8 /*length*/, Uint8* /*datas*/) { return 0; }   // 31
  virtual Uint32 writeUserData(Uint16 /*address*/, Uint8 /*length*/, Uint8* /*datas*/) { return 0; }  // 32
  // The trigger and single-frame operations that the board-logic code implements with its version
  // and date check.
  virtual Uint32 softTrigger() = 0;                                          // 33
  virtual Uint32 isFrameReady() = 0;                                         // 34
  virtual Uint32 getSingleFrame(FrameData** frame, Uint32 time_out) = 0;     // 35
  virtual Uint32 setMode(Uint32 mode) = 0;                                   // 36
  virtual Uint32 registerCtrls(ControlRecord* controls, Uint32 controls_length) = 0;      // 37
  // Quorvix_setCtrl passes the caller's handle as context, so an implementation receives the same
  // pointer that Camera converts.
  virtual Uint32 setCtrl(const char* func_name, int64_t val, void* context) = 0;           // 38
  virtual Uint32 setCamCfg(CameraCfg* cfg) = 0;                              // 39
};

}  // namespace quorvix
