// Runs the quorvix tool in this process with its standard output and error captured, so a
// test can attach a virtual board itself, point the tool at it by serial and then check
// what the board saw.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "tools/quorvix/commands.h"

namespace quorvix::tool::test {

struct ToolResult {
  int exit = -1;
  std::string out;
  std::string err;
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvix-tool-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class Capture {
 public:
  Capture(int fd, const std::string& path) : fd_(fd), path_(path) {
    saved_ = dup(fd);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, fd);
    close(file);
  }
  std::string Finish() {
    dup2(saved_, fd_);
    close(saved_);
    return ReadText(path_);
  }

 private:
  int fd_, saved_;
  std::string path_;
};

inline ToolResult RunTool(std::vector<std::string> args) {
  TempDir dir;
  args.insert(args.begin(), "quorvix");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  Capture out(STDOUT_FILENO, dir / "out"), err(STDERR_FILENO, dir / "err");
  ToolResult r;
  r.exit = quorvix::tool::RunTool(static_cast<int>(args.size()), argv.data());
  std::fflush(stdout);
  std::fflush(stderr);
  r.out = out.Finish();
  r.err = err.Finish();
  return r;
}

}  // namespace quorvix::tool::test
