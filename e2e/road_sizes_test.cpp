// The road programs' sizes: MiB counts from the command line, the room a road
// needs, and byte counts of the stand-in DB2's calls log, past 4 GiB on every
// word size.
#include "road_sizes.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "tarn_test.h"

namespace {

TEST(RoadSizesTest, MibCountsAreWholeNumbersInRange) {
  // The bytes, 0 for a count refused; 18446744073709551617 is 1 once cut to 64 bits.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"1", 1 << 20}, {"4096", std::uint64_t{1} << 32}, {"0", 0}, {"4097", 0}, {"+8", 0},
      {"8x", 0},      {"18446744073709551617", 0}};
  for (const auto& [text, bytes] : cases) {
    std::string why;
    EXPECT_EQ(road::MibBytes(text, 4096, &why).value_or(0), bytes) << "\"" << text << "\"";
    EXPECT_EQ(why.empty(), bytes > 0) << "\"" << text << "\": " << why;
  }
}

TEST(RoadSizesTest, CallBytesSumsOneCallOfOnePartition) {
  const std::string log =
      "10 sqluvput node=0 session=0 size=4294967295 rc=0\n"
      "11 sqluvput node=1 session=0 size=7 rc=0\n"
      "10 sqluvput node=0 session=1 size=2 rc=0\n"
      "12 sqluvget node=0 session=0 object=0 size=4194304 actual=5 rc=23\n"
      "13 sqluvput-result node=1 size=999\n"
      "14 sqluvput node=10 session=0 size=100 rc=0\n"
      "15 sqluvput node=2 size=12a rc=0\n"
      "15 sqluvput node=3 size= rc=0\n"
      "15 sqluvput node=4 rc=0\n"
      "15 sqluvput node=5 size=18446744073709551615\n"
      "15 sqluvput node=5 size=1";
  // The sum for a call, partition and key; nothing for a log it cannot read.
  const std::tuple<const char*, int, const char*, std::optional<std::uint64_t>> cases[] = {
      {"sqluvput", 0, "size", (std::uint64_t{1} << 32) + 1},
      {"sqluvput", 1, "size", 7},
      {"sqluvget", 0, "actual", 5},
      {"sqluvget", 1, "actual", 0},
      {"sqluvput", 2, "size", std::nullopt},
      {"sqluvput", 3, "size", std::nullopt},
      {"sqluvput", 4, "size", std::nullopt},
      {"sqluvput", 5, "size", std::nullopt}};
  for (const auto& [call, node, key, bytes] : cases)
    EXPECT_EQ(road::CallBytes(log, call, node, key), bytes) << call << " node " << node;
}

// Needs on one file system count together; a path not made yet counts on
// its parent's.
TEST(RoadSizesTest, NoRoomAddsTheNeedsOfOneFileSystem) {
  tarn::test::TempRoot root;
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(root.path().c_str(), &vfs), 0);
  const std::uint64_t free = std::uint64_t{vfs.f_bavail} * vfs.f_frsize;
  const std::string later = root.path() + "/not/made/yet";
  const std::pair<std::vector<road::Need>, bool> cases[] = {
      {{{later, free / 10}}, true},
      {{{root.path(), free / 5 * 3}, {later, free / 5 * 3}}, false},
      {{{root.path(), UINT64_MAX}, {later, 2}}, false}};  // 1 once cut to 64 bits
  for (const auto& [needs, room] : cases) {
    const std::string why = road::NoRoom(needs);
    EXPECT_EQ(why.empty(), room) << needs.size() << " needs: " << why;
  }
}

}  // namespace
