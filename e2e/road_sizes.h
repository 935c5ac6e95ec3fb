// Sizes the road programs take and check, in 64 bits whatever the word size:
// a MiB count from the command line, the room a road needs on the file
// systems it writes to, and byte counts the stand-in DB2 logs for its calls.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace road {

inline constexpr std::uint64_t kMiBBytes = std::uint64_t{1} << 20;

// The bytes of `text` MiB, a whole number from 1 to `maxMib`; nothing, with
// the reason in *why, for anything else.
inline std::optional<std::uint64_t> MibBytes(std::string_view text, std::uint64_t maxMib,
                                             std::string* why) {
  std::uint64_t mib = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mib);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || mib < 1 ||
      mib > maxMib) {
    *why = "MiB per partition \"" + std::string(text) + "\" is not a whole number from 1 to " +
           std::to_string(maxMib);
    return std::nullopt;
  }
  return mib * kMiBBytes;
}

// Bytes a road writes under a path at its peak.
struct Need {
  std::string path;
  std::uint64_t bytes = 0;
};

// Empty when every file system under the paths has room for the needs it
// holds together (a path that does not exist yet counts on the file system
// of its nearest existing parent); otherwise the reason.
inline std::string NoRoom(const std::vector<Need>& needs) {
  struct FileSystem {
    std::string path;
    std::uint64_t free = 0, need = 0;
  };
  std::map<dev_t, FileSystem> systems;
  for (const Need& n : needs) {
    std::string at = n.path;
    struct stat st {};
    while (::stat(at.c_str(), &st) != 0) {
      const std::size_t slash = at.find_last_of('/');
      if (at == "/" || at == ".") return "cannot see the file system of " + n.path;
      at = slash == std::string::npos ? "." : slash == 0 ? "/" : at.substr(0, slash);
    }
    struct statvfs vfs {};
    if (::statvfs(at.c_str(), &vfs) != 0) return "cannot see the file system of " + n.path;
    FileSystem& fs = systems[st.st_dev];
    fs.path = at;
    fs.free = static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
    fs.need = n.bytes > UINT64_MAX - fs.need ? UINT64_MAX : fs.need + n.bytes;
  }
  for (const auto& [dev, fs] : systems) {
    if (fs.need > fs.free)
      return "the file system of " + fs.path + " has " + std::to_string(fs.free / kMiBBytes) +
             " MiB free, the road needs " + std::to_string(fs.need / kMiBBytes) + " MiB there";
  }
  return {};
}

// The sum of the number `key` of the lines of `call` for partition `node`
// in a stretch of the stand-in DB2's calls log, whose lines read
// "<pid> <call> node=<n> ... <key>=<number> ...". Nothing when such a line
// has no such number or the sum passes 64 bits.
inline std::optional<std::uint64_t> CallBytes(std::string_view log, std::string_view call, int node,
                                              std::string_view key) {
  const std::string callWord = " " + std::string(call) + " ";
  const std::string nodeWord = " node=" + std::to_string(node) + " ";
  const std::string keyWord = " " + std::string(key) + "=";
  std::uint64_t sum = 0;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find('\n', at);
    if (end == std::string_view::npos) end = log.size();
    const std::string line = std::string(log.substr(at, end - at)) + " ";
    at = end + 1;
    const std::size_t name = line.find(' ');
    if (line.compare(name, callWord.size(), callWord) != 0 ||
        line.find(nodeWord) == std::string::npos)
      continue;
    const std::size_t value = line.find(keyWord);
    if (value == std::string::npos) return std::nullopt;
    const char* first = line.data() + value + keyWord.size();
    const char* last = line.data() + line.find(' ', value + 1);
    std::uint64_t n = 0;
    const auto [stop, error] = std::from_chars(first, last, n);
    if (error != std::errc() || stop != last || n > UINT64_MAX - sum) return std::nullopt;
    sum += n;
  }
  return sum;
}

}  // namespace road
