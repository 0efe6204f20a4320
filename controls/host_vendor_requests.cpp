// The host functions "SendVR" and "GetVR": vendor requests of at most 16 data bytes,
// carried to and from the script in a table of byte values.
#include <cstdio>

#include "controls/controller.h"

namespace quorvix::controls {
namespace {

struct VendorRequest {
  uint8_t request;
  uint16_t value;
  uint16_t index;
  uint32_t length;
  uint8_t buffer[kVendorBufferBytes];
  uint32_t elements;  // table elements that map onto the buffer
};

// Reads the four numbers and loads the byte table (argument 5) into the buffer. False
// when argument 5 is not a table. The buffer holds 16 bytes, so a longer length is cut
// to 16 and table elements after the 16th are neither sent nor filled.
bool ReadRequest(lua_State* L, VendorRequest* vr) {
  // Request, value and index are 32-bit integers of which the callback gets the low
  // 8, 16 and 16 bits; length is 64-bit, of which it gets the low 32.
  vr->request = static_cast<uint8_t>(ArgAsInteger(L, 1));
  vr->value = static_cast<uint16_t>(ArgAsInteger(L, 2));
  vr->index = static_cast<uint16_t>(ArgAsInteger(L, 3));
  const uint32_t length = static_cast<uint32_t>(ArgAsInteger(L, 4));
  vr->length = length < kVendorBufferBytes ? length : kVendorBufferBytes;
  if (lua_type(L, 5) != LUA_TTABLE) {
    std::fputs("SensorVR: The fifth parameter is not a table.\n", stderr);
    return false;
  }
  for (uint8_t& byte : vr->buffer) byte = 0;
  const size_t count = lua_rawlen(L, 5);
  vr->elements = count < kVendorBufferBytes ? static_cast<uint32_t>(count) : kVendorBufferBytes;
  for (uint32_t i = 0; i < vr->elements; ++i) {
    lua_rawgeti(L, 5, i + 1);
    vr->buffer[i] = static_cast<uint8_t>(ArgAsInteger(L, -1));  // low 8 bits
    lua_pop(L, 1);
  }
  return true;
}

// Runs one vendor request through the engine's callback (none: status 0) and pushes
// its status; -1 when argument 5 is not a table. With fillTable the table's elements
// come back holding the bytes received, as many as the table had elements.
int RunVendorRequest(lua_State* L, const char* name, CtrlGetVRFn Controller::*callback,
                     bool fillTable) {
  RequireRunningControl(L, name);
  VendorRequest vr;
  if (!ReadRequest(L, &vr)) {
    lua_pushnumber(L, -1);
    return 1;
  }
  uint32_t status = 0;
  const Controller* controller = CurrentController(L);
  if (controller != nullptr && controller->*callback != nullptr) {
    status = (controller->*callback)(vr.request, vr.value, vr.index, vr.length, vr.buffer,
                                     controller->userData);
  }
  if (fillTable) {
    for (uint32_t i = 0; i < vr.elements; ++i) {
      lua_pushnumber(L, static_cast<lua_Number>(vr.buffer[i]));
      lua_rawseti(L, 5, i + 1);
    }
  }
  lua_pushnumber(L, static_cast<lua_Number>(status));
  return 1;
}

}  // namespace

// status = SendVR(request, value, index, length, bytes)
int HostSendVR(lua_State* L) {
  return RunVendorRequest(L, "SendVR", &Controller::sendVRFn, false);
}

// status = GetVR(request, value, index, length, bytes): the table's elements come back
// holding the bytes received.
int HostGetVR(lua_State* L) {
  return RunVendorRequest(L, "GetVR", &Controller::getVRFn, true);
}

}  // namespace quorvix::controls
