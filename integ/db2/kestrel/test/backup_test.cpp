// The agent as a program against the stand-in DB2, cell server and media
// agent: partition order and the device bound in DB2's calls log, backup
// levels, table-space backups, the test run, refused runs, and images that
// the vendor library restores.
#include "db2/nodesem.h"
#include "kestrel_fixture.h"
#include "leftovers.h"
#include "pacewatch.h"

TARN_RCSID("integ/db2/kestrel/test/backup_test.cpp");

namespace {

// The partitions in the order their backups started, and the most that ran
// at once (a backup runs from its sqlubkp line to the result line of the
// same process).
struct Schedule {
  std::vector<int> order;
  int most = 0;
  std::vector<std::string> timestamps;  // per partition in `order`
};

Schedule ReadSchedule(const std::string& log) {
  Schedule s;
  std::map<std::string, int> open;
  for (const Call& c : Calls(log)) {
    if (c.call == "sqlubkp") {
      open[c.pid] = std::stoi(Field(c.text, "node"));
      s.order.push_back(open[c.pid]);
      s.timestamps.emplace_back();
      s.most = std::max(s.most, static_cast<int>(open.size()));
    } else if (c.call == "sqlubkp-result" && open.count(c.pid) != 0) {
      const int node = open[c.pid];
      open.erase(c.pid);
      for (std::size_t i = 0; i < s.order.size(); ++i)
        if (s.order[i] == node) s.timestamps[i] = Field(c.text, "timestamp");
    }
  }
  return s;
}

TEST_F(KestrelTest, PartitionsRunCatalogFirstAndNeverMoreThanTheDevices) {
  for (int devices : {1, 2}) {
    SCOPED_TRACE(devices);
    ASSERT_NO_FATAL_FAILURE(Start(6, 6));
    std::filesystem::remove(db2_.store().CallsLog());
    const AgentRun r =
        Agent("-backup -dbname sample -conc 2 -dev_number " + std::to_string(devices));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.record.find("outcome=completed"), std::string::npos) << r.record;
    // Every image DB2's sessions stored belongs to the agent's session.
    const std::string key = Field(r.record, "key");
    ASSERT_FALSE(key.empty());
    int images = 0;
    for (const std::string& v : tarn::test::FileLines(cs_->stateDir() + "/catalogue")) {
      if (v.rfind("cat-version ", 0) != 0) continue;
      const std::size_t close = v.find('"', v.find('"') + 1);
      EXPECT_EQ(v.substr(close + 2, key.size() + 2), "\"" + key + "\"") << v;
      ++images;
    }
    EXPECT_EQ(images, 6);
    const std::string log = tarn::test::ReadFile(db2_.store().CallsLog());
    const Schedule s = ReadSchedule(log);
    ASSERT_EQ(s.order.size(), 3u) << log;
    EXPECT_EQ(s.order[0], 1);
    // The others start in the order of the partition list; with two devices
    // both start at once, either first.
    std::vector<int> others(s.order.begin() + 1, s.order.end());
    if (devices > 1) std::sort(others.begin(), others.end());
    EXPECT_EQ(others, (std::vector<int>{0, 2}));
    EXPECT_LE(s.most, devices) << log;
    for (std::size_t i = 0; i < s.order.size(); ++i) {
      ASSERT_FALSE(s.timestamps[i].empty()) << log;
      EXPECT_EQ(Restore(s.order[i], s.timestamps[i]), 0) << s.order[i];
    }
    StopStandIns();
  }
}

TEST_F(KestrelTest, LevelsAndTableSpacesReachDb2) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string line;
    const char* type;  // of every sqlubkp-parameters line
    int partitions;
    std::vector<std::string> options = {};  // the vendor-options sizes, sorted, when fixed
  };
  // A table-space record holds only the entries of the table spaces its
  // partition backs up: "/db2inst1/SAMPLE/USERSPACE1/" and its separator, 29
  // bytes, "/db2inst1/SAMPLE/TS0/" and its separator, 22, after the 4512
  // fixed bytes, then the NUL and the spare byte. TS0 lies on partition 0 only.
  // DB2 builds an incremental or delta image only on a full one: that comes first.
  const Case cases[] = {
      {"full", {}, "-backup -dbname SAMPLE", "type=0", 3},
      {"incremental", {"-incr"}, "-backup -dbname SAMPLE", "type=16", 3},
      {"delta", {"-incr", "-delta"}, "-backup -dbname SAMPLE -offline", "type=48", 3},
      {"table space",
       {},
       "-backup -tsname SAMPLE*USERSPACE1",
       "type=3",
       3,
       {"4543", "4543", "4543"}},
      {"table spaces some partitions lack",
       {},
       "-backup -tsname SAMPLE*USERSPACE1 -tsname SAMPLE*TS0",
       "type=3",
       3,
       {"4543", "4543", "4565"}},
  };
  db2_.store().EnsurePartition(kInstance, kDatabase, 0, {{"TS0", 1}}, false);
  ASSERT_NO_FATAL_FAILURE(Start(16));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(db2_.store().CallsLog());
    const AgentRun r = Agent(c.line, c.args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::vector<Call> calls = Calls(tarn::test::ReadFile(db2_.store().CallsLog()));
    int params = 0, ok = 0;
    std::vector<std::string> options;
    for (const Call& call : calls) {
      if (call.call == "sqlubkp-parameters") {
        ++params;
        const bool offline = c.line.find("offline") != std::string::npos;
        EXPECT_EQ(call.text.rfind(std::string("mode=") + (offline ? "0 " : "1 ") + c.type, 0), 0u)
            << call.text;
        options.push_back(Field(call.text, "options"));
      }
      if (call.call == "sqlubkp-result" && call.text.rfind("sqlcode=0", 0) == 0) ++ok;
    }
    if (!c.options.empty()) {
      std::sort(options.begin(), options.end());
      EXPECT_EQ(options, c.options);
    }
    EXPECT_EQ(params, c.partitions);
    EXPECT_EQ(ok, c.partitions);
  }
}

// The agent's trace files of the debug postfix `postfix`, read whole.
std::string AgentTrace(const tarn::test::TempRoot& root, const std::string& postfix) {
  std::string trace;
  for (const auto& e : std::filesystem::directory_iterator(root.at("/var/opt/tarn/tmp"))) {
    const std::string name = e.path().filename().string();
    if (name.rfind("VEKDBG_", 0) == 0 && name.find("KESTREL") != std::string::npos &&
        name.ends_with("_" + postfix))
      trace += tarn::test::ReadFile(e.path().string());
  }
  return trace;
}

TEST_F(KestrelTest, DebugWordsOfTheLineKeepTheSessionManagersOptions) {
  ASSERT_NO_FATAL_FAILURE(Start(6));
  const AgentRun r = Agent("-backup -dbname SAMPLE -debug 1-99 kt");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::string trace = AgentTrace(root_, "kt");
  ASSERT_FALSE(trace.empty());
  // What DB2's sessions get: the merged debug words and -server.
  EXPECT_NE(trace.find("VEKOPTS=-debug 1-99 kt -server 127.0.0.1"), std::string::npos);
}

// The configuration's Environment may carry settings of its own (tracing,
// another server, another barlist); DB2's sessions still join the session
// of the session manager that started the agent. Where the agent's own
// words name no server, the one the configuration's VEKOPTS name (every
// loopback name reaches the one stand-in) takes the agent's binding.
TEST_F(KestrelTest, TheConfiguredEnvironmentDoesNotDivertTheSessions) {
  ASSERT_NO_FATAL_FAILURE(Start(24));
  struct Case {
    const char* name;
    const char* value;
    const char* own = nullptr;     // the agent's own VEKOPTS, traced as "kc"
    const char* traced = nullptr;  // what its trace must show
  };
  const Case cases[] = {
      {"VEKOPTS", "-server 127.0.0.3"},
      {"VEKOPTS", "-debug 1-99 cfg -server 127.0.0.3"},
      {"VEKBARLIST", "other"},
      {"VEKOPTS", "-server localhost", "VEKOPTS=-report 2",
       "VEKOPTS name the cell server localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    ASSERT_NO_FATAL_FAILURE(PutConfig([&](BpList* config) {
      CmnVar* environment = nullptr;
      BP_AddList(config, "Environment", &environment);
      BP_AddStr(environment, c.name, c.value);
    }));
    const AgentRun r = c.own == nullptr
                           ? Agent("-backup -dbname SAMPLE")
                           : Agent("-backup -dbname SAMPLE -debug 1-99 kc", {}, {c.own});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    if (c.traced != nullptr) {
      EXPECT_NE(AgentTrace(root_, "kc").find(c.traced), std::string::npos);
    }
    const std::string key = Field(r.record, "key");
    ASSERT_FALSE(key.empty()) << r.record;
    int images = 0;
    for (const std::string& v : tarn::test::FileLines(cs_->stateDir() + "/catalogue")) {
      if (v.rfind("cat-version ", 0) != 0) continue;
      const std::size_t close = v.find('"', v.find('"') + 1);
      images += v.substr(close + 2, key.size() + 2) == "\"" + key + "\"";
    }
    EXPECT_EQ(images, 3);
  }
}

TEST_F(KestrelTest, TestRunStartsSiskinAndOnlyChecksTheParameters) {
  ASSERT_NO_FATAL_FAILURE(Start(0));
  const AgentRun r = Agent("-backup -dbname SAMPLE", {}, {"TEST_BAR=1"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(tarn::test::ReadFile(root_.at("/var/opt/tarn/log/siskin.log")),
            "siskin -perform:backup -type:DB2 -appname:db2inst1 -bar:nightly\n");
  const std::vector<Call> calls = Calls(tarn::test::ReadFile(db2_.store().CallsLog()));
  int checked = 0;
  for (const Call& call : calls) checked += call.text == "sqlcode=0 checked only";
  EXPECT_EQ(checked, 3);
}

TEST_F(KestrelTest, RefusedRunsAreReportedAndEndNonZero) {
  ASSERT_NO_FATAL_FAILURE(Start(0));
  struct Case {
    const char* what;
    std::string line;
    std::vector<std::string> extra;
    int exitCode;
    const char* says;
  };
  const Case cases[] = {
      {"missing barlist", "-backup -dbname SAMPLE", {"VEKBARLIST="}, kExitRefused, "VEKBARLIST"},
      {"barlist with a line break",
       "-backup -dbname SAMPLE",
       {"VEKBARLIST=night\rly"},
       kExitRefused,
       "Database SAMPLE is not backed up: the value of VEKBARLIST holds a line break"},
      {"option line that does not parse",
       "-backup -conc many",
       {},
       kExitRefused,
       "could not be parsed"},
      {"missing instance", "-backup -dbname SAMPLE", {"VEKAPPNAME="}, 255, "VEKAPPNAME"},
      {"failed partition",
       "-backup -dbname SAMPLE",
       {"TARN_DB2_FAULTS=sqlubkp=-2079"},
       kExitPartitionFailed,
       "partition backup(s) failed"},
      {"empty option line", "", {}, kExitRefused, "no action"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AgentRun r = Agent(c.line, {}, c.extra);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
  std::filesystem::remove(db2_.store().CallsLog());
  db2_.Fault("sqleatin_api", -1032);
  const AgentRun stopped = Agent("-backup -dbname SAMPLE");
  EXPECT_EQ(stopped.exitCode, 255) << stopped.output;
  EXPECT_NE(stopped.output.find(kInstance), std::string::npos) << stopped.output;
  int backups = 0;
  for (const Call& c : Calls(tarn::test::ReadFile(db2_.store().CallsLog())))
    backups += c.call == "sqlubkp";
  EXPECT_EQ(backups, 0);
}

// What the session manager's output says of a backup that did less than it
// was asked: the partitions it backed up, and a failure when a database was
// refused or nothing of it was backed up; later databases and the
// post-execution script still run.
TEST_F(KestrelTest, ABackupNamesItsPartitionsAndFailsWhenADatabaseIsLeftOut) {
  ASSERT_NO_FATAL_FAILURE(Start(12));
  db2_.CreateDatabase("OTHER", {0, 1, 2}, 1, {"SYSCATSPACE", "USERSPACE1"});
  db2_.CreateDatabase("LONGTS", {0, 1, 2}, 1, {"SYSCATSPACE", "TABLESPACE_NAMED_19"});
  const std::string ran = MarkPostScript();
  // A partition run elsewhere: a host name that is not this one.
  const std::string elsewhere = "localhost";
  ASSERT_NE(std::string(CmnExpandHostname(elsewhere.c_str())), std::string(cmnHostname));
  struct Case {
    const char* what;
    std::vector<int> nodes;  // of the stored partition list on this host
    std::string line;
    int exitCode;
    std::vector<std::string> says;
    int notHere;                    // reports of table spaces not on a partition
    std::vector<std::string> done;  // "<database> <node>" of each backup, in order
  };
  const std::string post = " -post mark_post";
  const Case cases[] = {
      {"partition list without partition 2",
       {0, 1},
       "-backup -dbname SAMPLE",
       0,
       {"Backed up database SAMPLE, partitions 0, 1."},
       0,
       {"SAMPLE 1", "SAMPLE 0"}},
      {"table space on no partition",
       {0, 1, 2},
       "-backup -tsname SAMPLE*NOWHERE" + post,
       kExitPartitionFailed,
       {"Nothing of database SAMPLE was backed up.",
        "Table space NOWHERE of database SAMPLE is on no partition of this host"},
       3,
       {}},
      {"one table space of two on no partition",
       {0, 1, 2},
       "-backup -tsname SAMPLE*NOSUCH -tsname SAMPLE*USERSPACE1" + post,
       kExitPartitionFailed,
       {"Backed up database SAMPLE, partitions 0, 1, 2.",
        "Table space NOSUCH of database SAMPLE is on no partition of this host"},
       0,
       {"SAMPLE 1", "SAMPLE 0", "SAMPLE 2"}},
      {"the whole database and a table space it lacks",
       {0, 1, 2},
       "-backup -dbname SAMPLE -tsname SAMPLE*NOSUCH" + post,
       kExitPartitionFailed,
       {"Backed up database SAMPLE, partitions 0, 1, 2.",
        "Table space NOSUCH of database SAMPLE is on no partition of this host"},
       0,
       {"SAMPLE 1", "SAMPLE 0", "SAMPLE 2"}},
      {"no partition on this host",
       {},
       "-backup -dbname SAMPLE" + post,
       kExitPartitionFailed,
       {"Database SAMPLE is not backed up: no partition of it runs on this host"},
       0,
       {}},
      {"table-space name too long, then another database",
       {0, 1, 2},
       "-backup -tsname LONGTS*TABLESPACE_NAMED_19 -tsname OTHER*USERSPACE1" + post,
       kExitPartitionFailed,
       {"TABLESPACE_NAMED_19 of database LONGTS has a name longer than 18 characters",
        "Backed up database OTHER, partitions 0, 1, 2."},
       0,
       {"OTHER 1", "OTHER 0", "OTHER 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Nodes(c.nodes, elsewhere));
    std::filesystem::remove(db2_.store().CallsLog());
    std::filesystem::remove(ran);
    const AgentRun r = Agent(c.line);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    for (const std::string& text : c.says)
      EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
    EXPECT_EQ(Occurrences(r.output, "Requested tablespaces are not on this node"), c.notHere)
        << r.output;
    std::vector<std::string> done;
    for (const Call& call : Calls(tarn::test::ReadFile(db2_.store().CallsLog())))
      if (call.call == "sqlubkp")
        done.push_back(Field(call.text, "alias") + " " + Field(call.text, "node"));
    EXPECT_EQ(done, c.done);
    if (c.line.ends_with(post)) {
      EXPECT_EQ(tarn::test::ReadFile(ran), "ran\n");
    }
  }
}

// A killed agent cannot delete its two global sets; they are keyed by the
// install's paths, so the next run on the host takes the same sets over and
// deletes them when it ends: a host never collects them run after run.
TEST_F(KestrelTest, SemaphoreSetsOfAKilledAgentAreTakenBackByTheNextRun) {
  // Whatever a failure leaves goes with the test.
  struct RemoveSets {
    const std::string& root;
    ~RemoveSets() { tarn::test::RemovePaceSets(root, {0, 1, 2}); }
  } removeSets{root_.path()};
  ASSERT_NO_FATAL_FAILURE(Start(18));
  tarn::test::Leftovers leftovers(root_.path());
  std::filesystem::remove(db2_.store().CallsLog());
  Launch("-backup -dbname SAMPLE -conc 2");
  // The agent backs the catalog partition up in its own process: the pid of
  // that partition's sqlubkp, killed once its sessions write.
  pid_t agent = -1;
  for (int i = 0; i < 1500 && agent < 0; ++i) {
    std::string pid;
    bool writing = false;
    for (const Call& c : Calls(tarn::test::ReadFile(db2_.store().CallsLog()))) {
      if (c.call == "sqlubkp" && pid.empty()) pid = c.pid;
      writing = writing || c.call == "sqluvput";
    }
    if (writing && !pid.empty()) agent = std::stoi(pid);
    if (agent < 0) usleep(10000);
  }
  ASSERT_GT(agent, 0) << tarn::test::ReadFile(db2_.store().CallsLog());
  ASSERT_EQ(kill(agent, SIGKILL), 0);
  const std::string launches = cs_->stateDir() + "/launches";
  for (int i = 0; i < 1500 && tarn::test::FileLines(launches).empty(); ++i) usleep(100000);
  ASSERT_FALSE(tarn::test::FileLines(launches).empty());

  const AgentRun r = Agent("-backup -dbname SAMPLE -conc 2");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  StopStandIns();
  EXPECT_EQ(leftovers.Remaining(), "");
}

}  // namespace

// Where a key path is missing pacing cannot be set up, and a partition whose
// node another backup on the host holds is not paced by this one, nor one
// that shares its keys with a partition this backup paces beside it (256
// apart): the partitions are backed up all the same, at once, and the
// report log says so once for each partition that went without.
TEST_F(KestrelTest, PartitionsThatCannotBePacedAreBackedUpAndSaySoOnce) {
  struct Case {
    const char* program;  // the lbin key path taken away, or none
    const char* set;      // the set the report names
    int held;             // the node another backup holds, or -1
    int last = 2;         // the partition beside 0 and 1 (the catalog partition); 256: of WIDE
  };
  const Case cases[] = {{"linnet", "finishedEnd", -1},
                        {"heron", "finishedStart", -1},
                        {"kestrel", "GlobalLock", -1},
                        {nullptr, nullptr, 2},
                        {nullptr, nullptr, -1, 256}};
  db2_.CreateDatabase("WIDE", {0, 1, 256}, 1, {"SYSCATSPACE", "USERSPACE1"});
  ASSERT_NO_FATAL_FAILURE(Start(3 * static_cast<int>(std::size(cases))));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program != nullptr ? c.program : c.held >= 0 ? "node held" : "256 apart");
    if (c.last != 2) {
      ASSERT_NO_FATAL_FAILURE(PutConfig({}, {0, 1, c.last}));
    }
    const std::string db = c.last != 2 ? "WIDE" : "SAMPLE";
    const std::string path = root_.at("/opt/tarn/lbin/") + (c.program ? c.program : "");
    if (c.program != nullptr) std::filesystem::remove(path);
    BackupCoordinatorArg other{c.held, 1};
    if (c.held >= 0) {
      ASSERT_EQ(DB2NodeSemsCreate(&other), 0);
    }
    const AgentRun r = Agent("-backup -dbname " + db + " -dev_number 2");
    root_.writeKeyPrograms();  // back, on a key of its own
    SemaphoreDelete(&other);
    DB2NodeSemsRelease(c.held);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Backed up database " + db + ", partitions 0, 1, " +
                            std::to_string(c.last) + "."),
              std::string::npos)
        << r.output;
    for (int node : {0, 1, c.last}) {
      const std::string partition = "Partition " + std::to_string(node) + " of database " + db;
      const std::string cause =
          c.program != nullptr ? "the key path " + path + " of " + c.set + " is missing"
          : c.held >= 0 ? "another backup on this host paces partition " + std::to_string(node)
                        : "it shares its semaphore keys with partition 0, which this backup paces";
      const std::string says = partition + " is backed up without pacing: " + cause + ".";
      EXPECT_EQ(Occurrences(r.output, says),
                c.program != nullptr || node == c.held || node == 256 ? 1 : 0)
          << says << "\n"
          << r.output;
      EXPECT_EQ(Occurrences(r.output, partition + " is backed up without pacing"),
                Occurrences(r.output, says))
          << r.output;
    }
  }
}
