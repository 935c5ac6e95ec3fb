// What the road programs share: one printed line per step, the figures in
// it, and deterministic table-space data for the stand-in DB2.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db2/store.h"
#include "db2/util.h"
#include "keyclaims.h"
#include "road_sizes.h"

namespace road {

// The instance and database both roads work with.
inline constexpr char kInstance[] = "db2inst1";
inline constexpr char kDatabase[] = "SAMPLE";
inline constexpr char kPassword[] = "road-s3cret";
inline constexpr int kPartitions[] = {0, 1};

using Clock = std::chrono::steady_clock;
inline constexpr double kMiB = 1024.0 * 1024.0;

// Steps that failed so far; the program's exit code follows it.
inline int failures = 0;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

inline void Step(bool ok, const std::string& what) {
  if (!ok) ++failures;
  std::printf("%s  %s\n", ok ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
}

// Claims the System V keys of the install root TARN_ROOT names for as long
// as the result lives (other test roots on this machine could share them);
// null, with the reason printed, when it could not.
inline std::unique_ptr<tarn::test::KeyClaims> ClaimRootKeys(const char* program) {
  const char* root = std::getenv("TARN_ROOT");
  if (root == nullptr || *root == '\0') {
    std::fprintf(stderr, "%s: TARN_ROOT is not set\n", program);
    return nullptr;
  }
  auto claims = std::make_unique<tarn::test::KeyClaims>(std::string(root) + "/.keys");
  if (!claims->claimRoot(root)) {
    std::fprintf(stderr, "%s: %s\n", program, claims->error().c_str());
    return nullptr;
  }
  return claims;
}

inline std::string Format(const char* format, double a, double b = 0, double c = 0) {
  char text[256];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// "<MiB> MiB in <s> s (<MiB/s> MiB/s)".
inline std::string Rate(double bytes, double seconds) {
  const double mib = bytes / kMiB;
  return Format("%.1f MiB in %.2f s (%.1f MiB/s)", mib, seconds, seconds > 0 ? mib / seconds : 0);
}

inline std::string Hex(std::uint64_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// Fills the first `n` bytes of `data` with the sequence that `x` carries on.
inline void Pattern(std::string& data, std::size_t n, std::uint32_t& x) {
  for (std::size_t i = 0; i < n; i += 4) {
    x = x * 1664525u + 1013904223u;
    std::memcpy(&data[i], &x, std::min<std::size_t>(4, n - i));
  }
}

// Appends `bytes` of deterministic data to a table space, 4 MiB at a time.
inline void Fill(const db2sim::Store& store, const std::string& instance,
                 const std::string& database, int node, const char* tableSpace, std::uint64_t bytes,
                 unsigned seed) {
  std::string chunk(4 << 20, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  while (bytes > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, chunk.size()));
    Pattern(chunk, n, x);
    store.WriteData(instance, database, node, tableSpace, chunk.substr(0, n));
    bytes -= n;
  }
}

// The bytes the partition's containers hold; a container that cannot be
// read counts nothing, so that a check for what the road wrote fails.
inline std::uint64_t ContainerBytes(const db2sim::Store& store, const std::string& instance,
                                    const std::string& database, int node) {
  std::uint64_t total = 0;
  for (const std::string& ts : store.TableSpaces(instance, database, node)) {
    for (const std::string& c : store.Containers(instance, database, node, ts)) {
      std::error_code error;
      const std::uintmax_t n = std::filesystem::file_size(c, error);
      if (!error) total += n;
    }
  }
  return total;
}

// The instance and its database on both partitions, with log archiving when
// `logArchive`, each partition given `bytes` of deterministic table-space
// data (a sixteenth in SYSCATSPACE, the rest in USERSPACE1); the bytes each
// partition's containers then hold. Throws what the stand-in's store throws.
inline std::vector<std::uint64_t> CreateDatabase(const db2sim::Store& store, std::uint64_t bytes,
                                                 bool logArchive) {
  const std::string home = store.root() + "/home";
  db2sim::MakeDirs(home + "/sqllib/adm");
  store.CreateInstance({kInstance, home, kInstance, kInstance, kPassword, true});
  store.CreateDatabase(kInstance, {kDatabase, {0, 1}, 0, logArchive},
                       {"SYSCATSPACE", "USERSPACE1"});
  std::vector<std::uint64_t> held;
  for (int node : kPartitions) {
    const auto seed = static_cast<unsigned>(node);
    Fill(store, kInstance, kDatabase, node, "SYSCATSPACE", bytes / 16, 100 + seed);
    Fill(store, kInstance, kDatabase, node, "USERSPACE1", bytes - bytes / 16, 200 + seed);
    held.push_back(ContainerBytes(store, kInstance, kDatabase, node));
  }
  return held;
}

// What an image holds beyond its table-space data: share headers, record
// heads, the log position.
inline constexpr std::uint64_t kImageOverhead = 64 << 10;

// Per partition, the sum of the number `key` of the lines of `call` in a
// stretch of the stand-in DB2's calls log (see CallBytes); nothing when one
// cannot be read.
inline std::optional<std::vector<std::uint64_t>> PartitionBytes(std::string_view log,
                                                                const char* call, const char* key) {
  std::vector<std::uint64_t> bytes;
  for (int node : kPartitions) {
    const std::optional<std::uint64_t> n = CallBytes(log, call, node, key);
    if (!n) return std::nullopt;
    bytes.push_back(*n);
  }
  return bytes;
}

// Empty when each partition's image, as DB2 handed it to the vendor library
// (`imaged`, in the order of kPartitions), holds the partition's `asked` bytes
// of table-space data and no more than an image adds; otherwise what is
// wrong.
inline std::string ImageFault(const std::optional<std::vector<std::uint64_t>>& imaged,
                              std::uint64_t asked) {
  if (!imaged) return "the calls log's sizes of sqluvput cannot be read";
  for (std::size_t i = 0; i < imaged->size(); ++i) {
    const std::uint64_t n = (*imaged)[i];
    if (n < asked || n - asked > kImageOverhead)
      return "the image of partition " + std::to_string(kPartitions[i]) + " has " +
             std::to_string(n) + " bytes for " + std::to_string(asked) +
             " bytes of table-space data";
  }
  return {};
}

// "<a> and <b> bytes", of the two partitions.
inline std::string BytesText(const std::vector<std::uint64_t>& bytes) {
  return std::to_string(bytes.at(0)) + " and " + std::to_string(bytes.at(1)) + " bytes";
}

}  // namespace road
