// The roll-forward records: the stop time in UTC and what the input carries.
#include "kestrel/rollfwd.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "cmn/defines.h"
#include "tarn_test.h"

TARN_RCSID("integ/db2/kestrel/test/rollfwd_test.cpp");

namespace {

using tarn::test::ZoneScope;

TEST(StopTime, LocalTimeOfThatDateBecomesUtc) {
  ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    const char* local;
    const char* utc;  // null: refused
  };
  const Case cases[] = {
      // Winter and summer time of the same zone.
      {"2008-01-15-12.00.00.000000", "2008-01-15-11.00.00.000000"},
      {"2008-07-15-12.00.00.000000", "2008-07-15-10.00.00.000000"},
      // The fraction is kept, padded to microseconds; more digits are refused.
      {"2008-07-15 12.00.00.5", "2008-07-15-10.00.00.500000"},
      {"2008-01-15-12.00.00.750000", "2008-01-15-11.00.00.750000"},
      {"2008-01-15-12.00.00.75", "2008-01-15-11.00.00.750000"},
      {"2008-01-15-12.00.00.1234567", nullptr},
      {"2008-01-15-12.00.00.", nullptr},
      {"2008-07-15T12.00.00", "2008-07-15-10.00.00.000000"},
      {"2008-07-15-12.00", nullptr},
      {"2008-07-15", nullptr},
      {"2008-13-15-12.00.00", nullptr},
      {"2008-07-15-25.00.00", nullptr},
      {"2008-07-15-12.00.00junk", nullptr},
      // The second before the epoch, whose instant is mktime's -1.
      {"1970-01-01-00.59.59", "1969-12-31-23.59.59.000000"},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local);
    StopTime stop;
    ASSERT_EQ(ConvertStopTime(c.local, &stop) == kStopTimeOk, c.utc != nullptr);
    if (c.utc != nullptr) {
      EXPECT_EQ(stop.utc, c.utc);
    }
  }
}

// Under a zone with daylight saving: a day the month lacks and a local
// time the clock skips are refused; a time it shows twice takes the earlier
// instant. The same under the rule string and the zone name.
TEST(StopTime, DaylightSavingEdgesAreRefusedOrTakeTheEarlierInstant) {
  struct Case {
    const char* local;
    int rc;
    const char* utc;
    bool repeated;
  };
  const Case cases[] = {
      {"2026-02-30-10.00.00", kStopTimeNoSuchDate, nullptr, false},
      {"2026-04-31-10.00.00", kStopTimeNoSuchDate, nullptr, false},
      {"2025-02-29-10.00.00", kStopTimeNoSuchDate, nullptr, false},
      {"2024-02-29-10.00.00", kStopTimeOk, "2024-02-29-09.00.00.000000", false},
      {"2026-03-29-02.30.00", kStopTimeInGap, nullptr, false},
      {"2026-03-29-03.00.00", kStopTimeOk, "2026-03-29-01.00.00.000000", false},
      {"2026-10-25-02.30.00", kStopTimeOk, "2026-10-25-00.30.00.000000", true},
      {"2026-10-25-03.00.00", kStopTimeOk, "2026-10-25-02.00.00.000000", false},
      {"2026-01-01-11.00.00.5", kStopTimeOk, "2026-01-01-10.00.00.500000", false},
      {"2026-01-01-11.00.60", kStopTimeBadForm, nullptr, false},
      {"2026-01-01-11", kStopTimeBadForm, nullptr, false},
  };
  std::vector<const char*> zones = {"CET-1CEST,M3.5.0,M10.5.0/3"};
  if (std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin"))
    zones.push_back("Europe/Berlin");
  else
    std::printf("Europe/Berlin is left out: the zone files (tzdata) are not installed\n");
  for (const char* name : zones) {
    ZoneScope zone(name);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " " + c.local);
      StopTime stop;
      ASSERT_EQ(ConvertStopTime(c.local, &stop), c.rc);
      if (c.rc != kStopTimeOk) continue;
      EXPECT_EQ(stop.utc, c.utc);
      EXPECT_EQ(stop.repeated, c.repeated);
    }
  }
}

TEST(RfwdInput, AliasStopTimeAndTableSpaces) {
  ZoneScope zone("UTC0");
  struct Case {
    const char* what;
    DatabasePlan db;
    int rc;
    const char* alias;
    const char* stop;
    int connectMode;
    int tablespaces;
  };
  DatabasePlan whole;
  whole.name = whole.target = "SAMPLE";
  DatabasePlan renamed = whole;
  renamed.newName = renamed.target = "COPY";
  renamed.stopUtc = "2020-02-02-02.02.02.000000";
  DatabasePlan spaces = whole;
  spaces.whole = false;
  spaces.tablespaces = {"TS1", "TS2"};
  DatabasePlan offline = spaces;
  offline.online = 0;
  DatabasePlan tooLong = spaces;
  tooLong.tablespaces = {"A_NAME_LONGER_THAN_18"};
  const Case cases[] = {
      {"end of logs", whole, 0, "SAMPLE", kEndOfLogs, 0, 0},
      {"new name and time", renamed, 0, "COPY", "2020-02-02-02.02.02.000000", 0, 0},
      {"table spaces online", spaces, 0, "SAMPLE", kEndOfLogs, 1, 2},
      {"table spaces without the mode word", offline, 0, "SAMPLE", kEndOfLogs, 0, 2},
      {"long table-space name", tooLong, -1, nullptr, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AgentOptions options;
    RfwdInput in;
    ASSERT_EQ(InitRfwdInput(&in, c.db, options, nullptr, 3), c.rc);
    if (c.rc != 0) continue;
    EXPECT_STREQ(in.input.pDbAlias, c.alias);
    EXPECT_STREQ(in.input.pStopTime, c.stop);
    EXPECT_EQ(in.input.ConnectMode, c.connectMode);
    EXPECT_EQ(in.input.NumNodeInfo, 3);
    if (c.tablespaces == 0) {
      EXPECT_EQ(in.input.pTablespaceList, nullptr);
    } else {
      ASSERT_NE(in.input.pTablespaceList, nullptr);
      EXPECT_EQ(in.input.pTablespaceList->num_entry, c.tablespaces);
      EXPECT_STREQ(in.input.pTablespaceList->tablespace[1].tablespace_entry, "TS2");
    }
  }
  RfwdOutput out;
  ASSERT_EQ(InitRfwdOutput(&out, 3), 0);
  EXPECT_EQ(out.replies.size(), 3u);
  EXPECT_EQ(out.output.pNodeInfo, out.replies.data());
}

}  // namespace
