// The road programs' sizes: MiB counts from the command line, the room a road
// needs, and byte counts of the stand-in DB2's calls log, past 4 GiB on every
// word size.
#include "road_sizes.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tarn_test.h"

namespace {

TEST(RoadSizesTest, MibCountsAreWholeNumbersInRange) {
  constexpr std::uint64_t kMax = 4096;
  const struct {
    const char* text;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"1", std::uint64_t{1} << 20},
      {"4096", std::uint64_t{1} << 32},
      {"0", std::nullopt},
      {"4097", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+8", std::nullopt},
      {" 8", std::nullopt},
      {"8x", std::nullopt},
      {"18446744073709551617", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(road::MibBytes(c.text, kMax, &why), c.bytes) << "\"" << c.text << "\"";
    EXPECT_EQ(why.empty(), c.bytes.has_value()) << "\"" << c.text << "\": " << why;
  }
}

TEST(RoadSizesTest, CallBytesSumsOneCallOfOnePartition) {
  const std::string log =
      "10 sqluvput node=0 session=0 size=4294967295 rc=0\n"
      "11 sqluvput node=1 session=0 size=7 rc=0\n"
      "10 sqluvput node=0 session=1 size=2 rc=0\n"
      "12 sqluvget node=0 session=0 object=0 size=4194304 actual=5 rc=23\n"
      "13 sqluvput-result node=1 size=999\n"
      "14 sqluvput node=10 session=0 size=100 rc=0";
  const struct {
    std::string log;
    const char* call;
    int node;
    const char* key;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {log, "sqluvput", 0, "size", (std::uint64_t{1} << 32) + 1},
      {log, "sqluvput", 1, "size", 7},
      {log, "sqluvput", 10, "size", 100},
      {log, "sqluvget", 0, "actual", 5},
      {log, "sqluvget", 1, "actual", 0},
      {"", "sqluvput", 0, "size", 0},
      {"1 sqluvput node=0 size=12a rc=0\n", "sqluvput", 0, "size", std::nullopt},
      {"1 sqluvput node=0 size= rc=0\n", "sqluvput", 0, "size", std::nullopt},
      {"1 sqluvput node=0 rc=0\n", "sqluvput", 0, "size", std::nullopt},
      {"1 sqluvput node=0 size=18446744073709551615\n1 sqluvput node=0 size=1\n", "sqluvput", 0,
       "size", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(road::CallBytes(c.log, c.call, c.node, c.key), c.bytes)
        << c.call << " node " << c.node << " in\n"
        << c.log;
}

// Needs on one file system count together; a path not made yet counts on
// its parent's.
TEST(RoadSizesTest, NoRoomAddsTheNeedsOfOneFileSystem) {
  tarn::test::TempRoot root;
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(root.path().c_str(), &vfs), 0);
  const std::uint64_t free = std::uint64_t{vfs.f_bavail} * vfs.f_frsize;
  const std::string later = root.path() + "/not/made/yet";
  const struct {
    std::vector<road::Need> needs;
    bool room;
  } cases[] = {
      {{}, true},
      {{{root.path(), 0}, {later, 0}}, true},
      {{{later, free / 10}}, true},
      {{{later, UINT64_MAX}}, false},
      {{{root.path(), free / 5 * 3}, {later, free / 5 * 3}}, false},
      {{{root.path(), UINT64_MAX}, {later, UINT64_MAX}}, false},
  };
  for (const auto& c : cases) {
    const std::string why = road::NoRoom(c.needs);
    EXPECT_EQ(why.empty(), c.room) << c.needs.size() << " needs: " << why;
  }
}

}  // namespace
