// The restore side's readings of catalogue texts: the stored data tree, image
// object names and session ids.
#include "kestrel/sessions.h"

#include <sstream>
#include <string>
#include <vector>

#include "db2/vendoropts.h"
#include "tarn_test.h"

TARN_RCSID("integ/db2/kestrel/test/sessions_test.cpp");

namespace {

TEST(StoredTree, OnlyWholeEntriesAfterTheExternalTreeCount) {
  struct Case {
    const char* what;
    std::string options;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {"entries with separators",
       "-backupId \"x\" external = {DBtree=/i/SAMPLE/\x01/i/SAMPLE/TS1/\x01};",
       {"/i/SAMPLE/", "/i/SAMPLE/TS1/"}},
      {"a piece without separator is no entry",
       "external = {DBtree=/i/SAMPLE/\x01/i/SAM};",
       {"/i/SAMPLE/"}},
      {"no external options", "DBtree=/i/SAMPLE/\x01", {}},
      {"no tree", "external = {};", {}},
      {"empty text", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StoredTreeEntries(c.options), c.entries);
  }
}

TEST(StoredTree, WhatAnImageHoldsOfItsDatabase) {
  struct Case {
    const char* what;
    std::string tree;
    bool whole;
    std::vector<std::string> tablespaces;
  };
  const Case cases[] = {
      {"whole database", "/i/SAMPLE/\x01/i/SAMPLE/TS1/\x01/i/SAMPLE/TS1/\x01", true, {"TS1"}},
      {"table spaces only", "/i/SAMPLE/TS1/\x01/i/SAMPLE/TS2/\x01", false, {"TS1", "TS2"}},
      {"another database and instance", "/i/SAMPLE2/\x01/j/SAMPLE/TS1/\x01/i/SAMP/\x01", false, {}},
      {"names DB2 does not take",
       "/i/SAMPLE/TABLESPACE_NAMED_19/\x01/i/SAMPLE/A/B/\x01/i/SAMPLE//\x01/i/SAMPLE/C\x01",
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlanImage image;
    ReadStoredTree("external = {DBtree=" + c.tree + "};", "i", "SAMPLE", &image);
    EXPECT_EQ(image.whole, c.whole);
    EXPECT_EQ(image.tablespaces, c.tablespaces);
  }
}

TEST(ImageNames, PiecesOfTheMountPoint) {
  struct Case {
    const char* text;
    bool ok;
    ImageName name;
  };
  const Case cases[] = {
      {"db2inst1:SAMPLE#2:20261209101112:0:1",
       true,
       {"db2inst1", "SAMPLE", 2, "20261209101112", 0, 1}},
      {"/db2inst1:SAMPLE#0:20261209101112:3:0",
       true,
       {"db2inst1", "SAMPLE", 0, "20261209101112", 3, 0}},
      {"db2inst1:SAMPLE#0:20261209101112:1:012",
       true,
       {"db2inst1", "SAMPLE", 0, "20261209101112", 1, 12}},
      {"db2inst1:SAMPLE:20261209101112:", true, {"db2inst1", "SAMPLE", -1, "20261209101112", 0}},
      {"db2inst1:SAMPLE#1:20261209101112:0:x", false, {}},
      {"db2inst1:SAMPLE#x:20261209101112:0:1", false, {}},
      {"db2inst1:SAMPLE#-1:20261209101112:0:1", false, {}},
      {"db2inst1:SAMPLE#1:20261209101112:z:1", false, {}},
      {"db2inst1:SAMPLE", false, {}},
      {":SAMPLE#1:1:0:1", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ImageName name;
    ASSERT_EQ(ParseImageName(c.text, &name), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(name.instance, c.name.instance);
    EXPECT_EQ(name.database, c.name.database);
    EXPECT_EQ(name.node, c.name.node);
    EXPECT_EQ(name.timestamp, c.name.timestamp);
    EXPECT_EQ(name.type, c.name.type);
    EXPECT_EQ(name.sequence, c.name.sequence);
  }
}

// What the gatherer makes of one session's versions of image objects, each
// "<object> <start> <end> <the count the backup recorded, 0: none>": the
// partition's image, "<sequence numbers found> of <count> <start>-<end>".
TEST(Gatherer, ImagesOfASessionFromTheirObjectsVersions) {
  struct Case {
    const char* what;
    std::vector<std::string> versions;
    const char* image;
  };
  const Case cases[] = {
      {"an object whose end is not known",
       {"i:SAMPLE#1:20261209101112:0:001 900 0 2", "i:SAMPLE#1:20261209101112:0:003 1000 1100 3"},
       "1,3 of 3 900-0"},
      {"an older backup records no count; a name without its sequence",
       {"i:SAMPLE#1:20261209101112:0 1000 1100 0"},
       "0 of 0 1000-1100"},
      {"the newer of two images of the partition, its objects in any order",
       {"i:SAMPLE#1:20261209101112:0:001 500 600 1", "i:SAMPLE#1:20261209101113:1:001 900 1200 2",
        "i:SAMPLE#1:20261209101112:0:002 400 0 4", "i:SAMPLE#1:20261209101113:1:002 1000 1100 2"},
       "1,2 of 2 900-1200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<VEK_Version> records(c.versions.size());
    std::vector<ObjectVersion> found;
    for (std::size_t i = 0; i < c.versions.size(); ++i) {
      std::vector<std::string> fields(kVekVersionFields, "0");
      std::string object;
      int count = 0;
      std::istringstream(c.versions[i]) >> object >> fields[kVekVersionTimeField] >>
          fields[kVekVersionEndField] >> count;
      fields[kVekVersionOptionsField] =
          "-baropt \"external = {" + ImageExternalOptions(count, "/i/SAMPLE/\x01") + "};\"";
      fields[kVekVersionSessionField] = "2026/12/09-7";
      std::vector<const char*> row;
      for (const std::string& f : fields) row.push_back(f.c_str());
      ASSERT_EQ(VEK_VersionUnpack(row.data(), static_cast<int>(row.size()), &records[i]), 0);
      found.push_back({object, &records[i]});
    }
    const std::vector<PlanSession> sessions = SessionsOfVersions(found, "i", "SAMPLE");
    for (VEK_Version& v : records) VEK_VersionFree(&v);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].id, "2026/12/09 0007");
    ASSERT_EQ(sessions[0].images.size(), 1u);
    const PlanImage& image = sessions[0].images[0];
    EXPECT_TRUE(image.whole);
    EXPECT_EQ(image.objects, static_cast<int>(image.sequences.size()));
    std::string got;
    for (const int n : image.sequences) got += (got.empty() ? "" : ",") + std::to_string(n);
    EXPECT_EQ(got + " of " + std::to_string(image.written) + " " + std::to_string(image.start) +
                  "-" + std::to_string(image.end),
              c.image);
  }
}

TEST(SessionIds, CatalogueKeysTakeTheAgentsForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"2026/12/09-1", "2026/12/09 0001"},    {"2026/12/09-12345", "2026/12/09 12345"},
      {"2026/12/09 0001", "2026/12/09 0001"}, {"2026/12/09-x", "2026/12/09-x"},
      {"2026/12/09-", "2026/12/09-"},         {"2026/12/09-999999999", "2026/12/09-999999999"},
  };
  for (const auto& [id, agent] : cases) EXPECT_EQ(AgentSessionId(id), agent) << id;
}

}  // namespace
