// Reading and validating camera profiles: every field is checked, and the first bad one
// is reported with its JSON path, before any board is touched.
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tools/support/camera_profile.h"

namespace quorvix::support {
namespace {

using nlohmann::json;

// Upper bound for both cfg.u32Width and cfg.u32Height, whose lower bound is 1.
constexpr uint32_t kMaxImageSide = 16384;
constexpr uint32_t kMaxDelayMs = 60000;
// A control name may be at most one byte shorter than ControlRecord's func_name field.
constexpr size_t kMaxControlName = sizeof(ControlRecord{}.func_name) - 1;

// Pairs a name a profile may write with the numeric value stored in the cfg; Named searches these
// tables in order.
struct NamedValue {
  const char* name;
  uint32_t value;
};
constexpr NamedValue kFormats[] = {
    {"FORMAT_MODE_RAW", FORMAT_MODE_RAW}, {"FORMAT_MODE_RGB", FORMAT_MODE_RGB},
    {"FORMAT_MODE_YUV", FORMAT_MODE_YUV}, {"FORMAT_MODE_JPG", FORMAT_MODE_JPG},
    {"FORMAT_MODE_MON", FORMAT_MODE_MON}, {"FORMAT_MODE_RAW_D", FORMAT_MODE_RAW_D},
    {"FORMAT_MODE_MON_D", FORMAT_MODE_MON_D},
};
constexpr NamedValue kI2cModes[] = {
    {"I2C_MODE_8_8", I2C_MODE_8_8},     {"I2C_MODE_8_16", I2C_MODE_8_16},
    {"I2C_MODE_16_8", I2C_MODE_16_8},   {"I2C_MODE_16_16", I2C_MODE_16_16},
    {"I2C_MODE_16_32", I2C_MODE_16_32},
};

// Thrown inside this file only; ParseProfile turns it into a ProfileError.
struct Invalid {
  // JSON path of the offending field, such as "controls[2].min", or empty for the document as a
  // whole.
  std::string path;
  std::string reason;
};

// An empty path means the document root, so a root key reads as "cfg" rather than ".cfg".
std::string Join(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}
// Index("controls", 2) gives "controls[2]".
std::string Index(const std::string& path, size_t i) {
  return path + "[" + std::to_string(i) + "]";
}

// Bounds above 0xFFFF are printed in hex, both ends: (0, 0xFFFFFFFF) gives "0x0..0xFFFFFFFF",
// while (1, 16384) gives "1..16384".
std::string RangeText(uint64_t lo, uint64_t hi) {
  std::ostringstream s;
  if (hi > 0xFFFF) {
    s << "0x" << std::hex << std::uppercase << lo << "..0x" << hi;
  } else {
    s << lo << ".." << hi;
  }
  return s.str();
}

// An unsigned integer written as a JSON number or a "0x..."/decimal string.
uint64_t Unsigned(const json& v, const std::string& path, uint64_t lo, uint64_t hi) {
  const std::string must = "must be " + RangeText(lo, hi);
  uint64_t n = 0;
  // nlohmann marks non-negative integers as unsigned, so only negative integers reach the next
  // branch. Floating-point numbers fall through to the final else.
  if (v.is_number_unsigned()) {
    n = v.get<uint64_t>();
  } else if (v.is_number_integer()) {
    throw Invalid{path, must};  // negative
  } else if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    // "0x" alone is too short to count as hex, so it is checked as decimal digits and rejected.
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const std::string digits = hex ? s.substr(2) : s;
    // Sixteen digits always fit in 64 bits, so stoull cannot overflow here. The digit sets also
    // reject signs and spaces, which stoull would otherwise accept: "0x1A" gives 26, while "+5"
    // and " 5" fail.
    if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
                              std::string::npos || digits.size() > 16) {
      throw Invalid{path, "must be an integer or a \"0x...\" string"};
    }
    n = std::stoull(digits, nullptr, hex ? 16 : 10);
  } else {
    throw Invalid{path, "must be an integer or a \"0x...\" string"};
  }
  // The range check runs after either form is converted, so "0x100" against 0..0xFF fails the same
  // way 256 does.
  if (n < lo || n > hi) throw Invalid{path, must};
  return n;
}

// Accepts only JSON integers, not strings. An unsigned value above INT64_MAX is rejected before
// get<int64_t> could turn it negative.
int64_t Signed(const json& v, const std::string& path) {
  if (!v.is_number_integer()) throw Invalid{path, "must be an integer"};
  if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
    throw Invalid{path, "must fit in a signed 64-bit integer"};
  return v.get<int64_t>();
}

std::string Text(const json& v, const std::string& path) {
  if (!v.is_string()) throw Invalid{path, "must be a string"};
  return v.get<std::string>();
}

// The list of names is built up front because both error messages show it.
uint32_t Named(const json& v, const std::string& path, const NamedValue* table, size_t count) {
  std::string names;
  for (size_t i = 0; i < count; ++i) names += (i ? ", " : "") + std::string(table[i].name);
  // A string must equal a name exactly, including case.
  if (v.is_string()) {
    for (size_t i = 0; i < count; ++i)
      if (v.get_ref<const std::string&>() == table[i].name) return table[i].value;
    throw Invalid{path, "must be one of " + names};
  }
  // A plain unsigned number below the table's count is returned unchanged as the value, not looked
  // up in the table.
  if (v.is_number_unsigned() && v.get<uint64_t>() < count) return v.get<uint32_t>();
  throw Invalid{path, "must be one of " + names + " (or 0.." + std::to_string(count - 1) + ")"};
}

// Rejects keys outside `allowed`: a misspelt key must not be silently ignored.
void OnlyKeys(const json& object, const std::string& path, std::initializer_list<const char*> allowed) {
  // Every parser calls this first, so a non-object entry reports "must be an object" before any
  // field check.
  if (!object.is_object()) throw Invalid{path, "must be an object"};
  for (const auto& item : object.items()) {
    bool known = false;
    // The first key not in the list, in the object's iteration order, is reported with its full
    // path.
    for (const char* k : allowed) known |= item.key() == k;
    if (!known) throw Invalid{Join(path, item.key()), "unknown field"};
  }
}

const json& Required(const json& object, const std::string& path, const char* key) {
  const auto it = object.find(key);
  // The reported path is the missing key's, for example "cfg.u32Width: is required".
  if (it == object.end()) throw Invalid{Join(path, key), "is required"};
  return *it;
}

CameraCfg ParseCfg(const json& j) {
  const std::string p = "cfg";
  OnlyKeys(j, p, {"u32CameraType", "u16Vid", "u32Width", "u32Height", "u8PixelBytes",
                  "u8PixelBits", "u32I2cAddr", "u32Size", "usbType", "emI2cMode",
                  "emImageFmtMode", "u32TransLvl"});
  // These keys are in the allowed list so that they get this specific message instead of "unknown
  // field".
  for (const char* output : {"u32Size", "usbType"})
    if (j.contains(output)) throw Invalid{Join(p, output), "is set by the library, not by a profile"};
  // Zero-initialised, so every optional field a profile omits stays 0.
  CameraCfg c{};
  c.u32Width = Unsigned(Required(j, p, "u32Width"), p + ".u32Width", 1, kMaxImageSide);
  c.u32Height = Unsigned(Required(j, p, "u32Height"), p + ".u32Height", 1, kMaxImageSide);
  // Bytes per pixel is read before the pixel bits because it sets their bound and default. With 2
  // bytes, u8PixelBits may be 1..16 and defaults to 16.
  c.u8PixelBytes = Unsigned(Required(j, p, "u8PixelBytes"), p + ".u8PixelBytes", 1, 2);
  c.emImageFmtMode = static_cast<format_mode>(
      Named(Required(j, p, "emImageFmtMode"), p + ".emImageFmtMode", kFormats, std::size(kFormats)));
  c.u8PixelBits = j.contains("u8PixelBits")
                      ? Unsigned(j["u8PixelBits"], p + ".u8PixelBits", 1, 8u * c.u8PixelBytes)
                      : 8u * c.u8PixelBytes;
  if (j.contains("emI2cMode"))
    c.emI2cMode = static_cast<i2c_mode>(
        Named(j["emI2cMode"], p + ".emI2cMode", kI2cModes, std::size(kI2cModes)));
  if (j.contains("u32I2cAddr")) c.u32I2cAddr = Unsigned(j["u32I2cAddr"], p + ".u32I2cAddr", 0, 0xFF);
  if (j.contains("u32TransLvl"))
    c.u32TransLvl = Unsigned(j["u32TransLvl"], p + ".u32TransLvl", 0, kMaxTransferLevel);
  if (j.contains("u32CameraType"))
    c.u32CameraType = Unsigned(j["u32CameraType"], p + ".u32CameraType", 0, 0xFFFFFFFF);
  if (j.contains("u16Vid")) c.u16Vid = Unsigned(j["u16Vid"], p + ".u16Vid", 0, 0xFFFF);
  return c;
}

uint32_t Delay(const json& entry, const std::string& path) {
  // An absent delay means 0. A given delay may be at most 60000 ms.
  return entry.contains("delay_ms") ? Unsigned(entry["delay_ms"], path + ".delay_ms", 0, kMaxDelayMs) : 0;
}

const json& Array(const json& root, const char* key) {
  // Callers check contains(key) first, because const operator[] needs the key to exist. The error
  // path is the bare key, since these arrays sit at the root.
  const json& a = root[key];
  if (!a.is_array()) throw Invalid{key, "must be an array"};
  return a;
}

std::vector<SensorWrite> ParseSensorWrites(const json& root, const CameraCfg& cfg) {
  std::vector<SensorWrite> writes;
  if (!root.contains("sensor_writes")) return writes;
  // Sensor writes are bounded by the cfg's I2C mode, which is why ParseRoot parses cfg first. For
  // example, I2C_MODE_16_8 allows addresses 0..0xFFFF and values 0..0xFF.
  const RegisterWidth width = *SensorRegisterWidth(cfg.emI2cMode);
  const json& a = Array(root, "sensor_writes");
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string p = Index("sensor_writes", i);
    OnlyKeys(a[i], p, {"address", "value", "delay_ms"});
    SensorWrite w;
    w.address = Unsigned(Required(a[i], p, "address"), p + ".address", 0, MaxRegisterAddress(width));
    w.value = Unsigned(Required(a[i], p, "value"), p + ".value", 0, MaxRegisterValue(width));
    w.delayMs = Delay(a[i], p);
    writes.push_back(w);
  }
  return writes;
}

std::vector<BoardWrite> ParseBoardWrites(const json& root) {
  std::vector<BoardWrite> writes;
  if (!root.contains("board_writes")) return writes;
  const json& a = Array(root, "board_writes");
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string p = Index("board_writes", i);
    OnlyKeys(a[i], p, {"width", "device", "address", "value", "delay_ms"});
    const json& widthField = Required(a[i], p, "width");
    // Only a width name string is accepted. A number gives nullopt and the same error as an
    // unknown name.
    const auto width = widthField.is_string() ? ParseRegisterWidth(widthField.get<std::string>())
                                              : std::nullopt;
    if (!width) throw Invalid{p + ".width", "must be one of 8_8, 8_16, 16_8, 16_16, 16_32"};
    BoardWrite w;
    w.width = *width;
    w.device = Unsigned(Required(a[i], p, "device"), p + ".device", 0, 0xFF);
    // Each board write's address and value bounds follow its own width, so entries of different
    // widths can be mixed.
    w.address = Unsigned(Required(a[i], p, "address"), p + ".address", 0, MaxRegisterAddress(*width));
    w.value = Unsigned(Required(a[i], p, "value"), p + ".value", 0, MaxRegisterValue(*width));
    w.delayMs = Delay(a[i], p);
    writes.push_back(w);
  }
  return writes;
}

std::string ReadFile(const std::string& path, bool* ok) {
  std::error_code ec;
  *ok = std::filesystem::is_regular_file(path, ec);
  if (!*ok) return {};
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  *ok = in.is_open() && !in.bad();
  return s.str();
}

std::vector<ProfileControl> ParseControls(const json& root, const std::string& baseDir) {
  std::vector<ProfileControl> controls;
  if (!root.contains("controls")) return controls;
  const json& a = Array(root, "controls");
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string p = Index("controls", i);
    OnlyKeys(a[i], p, {"name", "min", "max", "value", "script", "script_file"});
    ProfileControl c;
    c.name = Text(Required(a[i], p, "name"), p + ".name");
    // The name must be between 1 and kMaxControlName characters long.
    if (c.name.empty() || c.name.size() > kMaxControlName)
      throw Invalid{p + ".name", "must be 1.." + std::to_string(kMaxControlName) + " characters"};
    c.min = Signed(Required(a[i], p, "min"), p + ".min");
    c.max = Signed(Required(a[i], p, "max"), p + ".max");
    // A min above max is reported at max. Equal bounds pass.
    if (c.min > c.max) throw Invalid{p + ".max", "must not be below min"};
    if (a[i].contains("value")) {
      c.value = Signed(a[i]["value"], p + ".value");
      if (*c.value < c.min || *c.value > c.max) throw Invalid{p + ".value", "must lie in min..max"};
    }
    const bool inline_ = a[i].contains("script"), file = a[i].contains("script_file");
    // One check rejects both a control with both keys and one with neither.
    if (inline_ == file) throw Invalid{p, "needs exactly one of script and script_file"};
    if (inline_) {
      c.script = Text(a[i]["script"], p + ".script");
    } else {
      const std::string name = Text(a[i]["script_file"], p + ".script_file");
      // A name starting with '/' is used as it stands. Any other name is joined to baseDir, so
      // "gain.txt" under baseDir "profiles" becomes "profiles/gain.txt".
      const std::string full = !name.empty() && name[0] == '/' ? name : baseDir + "/" + name;
      bool ok = false;
      c.script = ReadFile(full, &ok);
      if (!ok) throw Invalid{p + ".script_file", "cannot read " + full};
    }
    // This applies to file-loaded scripts too, and is reported under .script in both cases.
    if (c.script.find('\0') != std::string::npos) throw Invalid{p + ".script", "must not contain NUL"};
    controls.push_back(std::move(c));
  }
  return controls;
}

CameraProfile ParseRoot(const json& root, const std::string& baseDir) {
  // Parsing stops at the first throw, so the order of steps below decides which of several bad
  // fields is reported.
  OnlyKeys(root, "", {"name", "description", "cfg", "sensor_writes", "board_writes", "controls"});
  CameraProfile profile;
  if (root.contains("name")) profile.name = Text(root["name"], "name");
  if (root.contains("description")) profile.description = Text(root["description"], "description");
  profile.cfg = ParseCfg(Required(root, "", "cfg"));
  profile.sensorWrites = ParseSensorWrites(root, profile.cfg);
  profile.boardWrites = ParseBoardWrites(root);
  profile.controls = ParseControls(root, baseDir);
  return profile;
}

}  // namespace

// For example "cfg.u32Width: must be 1..16384", or just the reason when the path is empty.
std::string ProfileError::Message() const { return path.empty() ? reason : path + ": " + reason; }

ProfileLoad ParseProfile(std::string_view text, const std::string& baseDir) {
  ProfileLoad load;
  try {
    const json root = json::parse(text);
    // json::parse accepts any JSON value, so an array or number at the top level is rejected here.
    if (!root.is_object()) throw Invalid{"", "a profile must be a JSON object"};
    load.profile = ParseRoot(root, baseDir);
  } catch (const Invalid& e) {
    load.error = {e.path, e.reason};
  } catch (const json::parse_error& e) {
    load.error = {"", std::string("not valid JSON: ") + e.what()};
  } catch (const std::exception& e) {
    load.error = {"", e.what()};
  }
  return load;
}

ProfileLoad LoadProfileFile(const std::string& path) {
  bool ok = false;
  std::string text;
  try {
    // The filesystem check cannot throw, but the stream reads can. Any exception is treated as an
    // unreadable file.
    text = ReadFile(path, &ok);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) {
    ProfileLoad load;
    load.error = {"", "cannot read profile " + path};
    return load;
  }
  // Relative script_file names resolve against the profile's directory. "cams/a.json" gives
  // "cams", and a bare "a.json" gives ".".
  const size_t slash = path.rfind('/');
  return ParseProfile(text, slash == std::string::npos ? "." : path.substr(0, slash));
}

}  // namespace quorvix::support
