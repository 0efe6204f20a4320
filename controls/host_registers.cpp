// The host functions "readReg" and "writeReg": sensor registers through the engine's
// callbacks. Results are pushed as floats.
#include "controls/controller.h"

namespace quorvix::controls {

// status, value = readReg(address)
int HostReadReg(lua_State* L) {
  RequireRunningControl(L, "readReg");
  const uint32_t address = static_cast<uint32_t>(ArgAsInteger(L, 1));
  uint32_t value = 0;
  int32_t status = 0;
  const Controller* controller = CurrentController(L);
  if (controller != nullptr && controller->readRegFn != nullptr) {
    status = controller->readRegFn(address, &value, controller->userData);
  }
  lua_pushnumber(L, static_cast<lua_Number>(status));
  lua_pushnumber(L, static_cast<lua_Number>(value));
  return 2;
}

// status = writeReg(address, value)
int HostWriteReg(lua_State* L) {
  RequireRunningControl(L, "writeReg");
  const uint32_t address = static_cast<uint32_t>(ArgAsInteger(L, 1));
  const uint32_t value = static_cast<uint32_t>(ArgAsInteger(L, 2));
  int32_t status = 0;
  const Controller* controller = CurrentController(L);
  if (controller != nullptr && controller->writeRegFn != nullptr) {
    status = controller->writeRegFn(address, value, controller->userData);
  }
  lua_pushnumber(L, static_cast<lua_Number>(status));
  return 1;
}

}  // namespace quorvix::controls
