// Loaders of a script's own chunks that accept source text only. Lua runs binary chunks
// without verifying them, so a crafted or damaged one can corrupt the host's memory.
#include "controls/controller.h"

namespace quorvix::controls {
namespace {

// load(chunk, name, mode, env) and loadfile(name, mode, env) with mode forced to "t".
// Upvalue 1 is the library's function, upvalue 2 the position of its mode argument. An
// absent env must stay absent (the library tells it from nil), so only the arguments up
// to the mode are filled in.
int TextOnly(lua_State* L) {
  const int modeIndex = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2)));
  if (lua_gettop(L) < modeIndex) lua_settop(L, modeIndex);
  lua_pushliteral(L, "t");
  lua_replace(L, modeIndex);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// dofile(name): loads the file as text and runs it, passing its results on.
int TextDofile(lua_State* L) {
  const char* name = luaL_optstring(L, 1, nullptr);
  lua_settop(L, 1);
  if (luaL_loadfilex(L, name, "t") != LUA_OK) return lua_error(L);
  lua_call(L, 0, LUA_MULTRET);
  return lua_gettop(L) - 1;
}

// require's searcher for Lua files, as the library's own but loading text only.
// Upvalue 1 is the package table.
int TextLuaSearcher(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  lua_getfield(L, lua_upvalueindex(1), "searchpath");
  lua_pushvalue(L, 1);
  if (lua_getfield(L, lua_upvalueindex(1), "path") != LUA_TSTRING) {
    return luaL_error(L, "'package.path' must be a string");
  }
  lua_call(L, 2, 2);
  if (lua_isnil(L, -2)) return 1;  // the message of the places tried
  lua_pop(L, 1);
  const char* file = lua_tostring(L, -1);
  if (luaL_loadfilex(L, file, "t") != LUA_OK) {
    return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", name, file,
                      lua_tostring(L, -1));
  }
  lua_pushstring(L, file);  // the second argument of the loader
  return 2;
}

void WrapGlobal(lua_State* L, const char* name, int modeIndex) {
  lua_getglobal(L, name);
  lua_pushinteger(L, modeIndex);
  lua_pushcclosure(L, TextOnly, 2);
  lua_setglobal(L, name);
}

}  // namespace

void InstallTextOnlyLoaders(lua_State* L) {
  WrapGlobal(L, "load", 3);
  WrapGlobal(L, "loadfile", 2);
  lua_register(L, "dofile", TextDofile);
  lua_getglobal(L, "package");
  if (lua_getfield(L, -1, "searchers") == LUA_TTABLE) {
    lua_pushvalue(L, -2);
    lua_pushcclosure(L, TextLuaSearcher, 1);
    lua_rawseti(L, -2, 2);
  }
  lua_pop(L, 2);
}

}  // namespace quorvix::controls
