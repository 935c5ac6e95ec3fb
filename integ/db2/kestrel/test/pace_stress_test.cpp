// Pacing under overlap and kills: seeded rounds of two or three backups of
// different databases by the installed agent on one host, started at random
// offsets, some with a process killed (kill -9 of the agent, a partition task
// or a coordinator) at a random point. After each round the runs' own traces
// of the semaphore sets they made, opened and deleted, DB2's calls log and
// the session manager's records are held against the pacing's rules.
//
// PACE_STRESS_ROUNDS sets the number of random rounds (default 20) and
// PACE_STRESS_SEED the seed they are drawn from (default: random); a failure
// names the settings that replay its round alone.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <set>

#include "kestrel_fixture.h"
#include "leftovers.h"
#include "pacewatch.h"

TARN_RCSID("integ/db2/kestrel/test/pace_stress_test.cpp");

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// VEKDB2PACETIMEOUT of every run, in seconds.
constexpr int kPaceSeconds = 1;
// The longest wait. A partition of a run none of whose processes was killed
// never waits for another run's node or devices: its backup call starts at
// most kCallLate after its own run lets it. Within the call it waits for
// other runs at most three pace time-outs per phase (twice the time-out for
// GlobalLock, then its own phase at most once), so its sessions have all
// started their objects within kPhase of the call, and ended them within
// kPhase of the first one's end (the rest being their own work).
constexpr Ms kCallLate{1000};
constexpr Ms kPhase = std::chrono::seconds(3 * kPaceSeconds) + Ms(2000);
// The media agent takes each block of a backup (4 KiB) after this wait; a
// large catalog partition (one session) then holds its node about two
// seconds, the others a few tenths.
constexpr int kBlockDelayMs = 30;
constexpr int kLongKib = 240;
// A round whose processes have not all ended by then failed.
constexpr auto kRoundLimit = std::chrono::seconds(60);

const char* const kDatabases[] = {kDatabase, "OTHER", "THIRD"};
constexpr int kCatalogs[] = {1, 1, 2};
const std::vector<int> kNodes = {0, 1, 2};

// ---- the plan of a round: a plain value drawn from its seed
enum class Target { kNone, kAgent, kTask, kCoordinator };
// A partition's backup call began, its first object started, the call returned.
enum class At { kCall, kWrite, kResult };
struct RunPlan {
  int db;
  int kib;  // data of its catalog partition; a large one holds its node long
  int devices;
  int sessions;
  int startMs;      // after the previous run's launch, or its first object's start
  bool afterWrite;  // counted from the previous run's first object's start
};
struct KillPlan {
  Target target = Target::kNone;
  std::size_t run = 0;
  int node = 0;  // whose event it follows, and whose task or coordinator dies
  At at = At::kCall;
  int delayMs = 0;
};
struct RoundPlan {
  std::vector<RunPlan> runs;
  KillPlan kill;
};

// Two backups, the second started once the first one's sessions write: its
// partitions meet the first one's, which hold their nodes a while.
RoundPlan TwoAtOnce() {
  return {{{0, kLongKib, 2, 1, 0, false}, {1, 12, 2, 2, 0, true}}, {}};
}

RoundPlan RandomRound(std::mt19937_64& rng) {
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<int> dbs = {0, 1, 2};
  std::shuffle(dbs.begin(), dbs.end(), rng);
  RoundPlan plan;
  const int runs = pick(2, 3);
  for (int i = 0; i < runs; ++i) {
    const bool longer = pick(0, 5) == 0;
    plan.runs.push_back({dbs[i], longer ? kLongKib : pick(8, 16), pick(1, 2),
                         longer ? 1 : pick(1, 2), i == 0 ? 0 : pick(0, 400),
                         i > 0 && pick(0, 2) == 0});
  }
  if (pick(0, 9) < 4) {
    KillPlan& k = plan.kill;
    k.run = static_cast<std::size_t>(pick(0, runs - 1));
    const int roll = pick(0, 9);
    k.target = roll < 4 ? Target::kAgent : roll < 8 ? Target::kTask : Target::kCoordinator;
    const int catalog = kCatalogs[plan.runs[k.run].db];
    k.node = k.target == Target::kAgent ? pick(0, 2) : (catalog + pick(1, 2)) % 3;
    k.at = static_cast<At>(pick(0, 2));
    k.delayMs = pick(0, 150);
  }
  return plan;
}

// The plan as a failure names it.
std::string Describe(const RoundPlan& plan) {
  static const char* const kTargets[] = {"", "agent", "partition task", "coordinator"};
  static const char* const kAts[] = {"began", "started its objects", "returned"};
  std::string text;
  for (std::size_t i = 0; i < plan.runs.size(); ++i) {
    const RunPlan& r = plan.runs[i];
    text += "r" + std::to_string(i) + ": " + kDatabases[r.db] + ", " + std::to_string(r.kib) +
            " KiB, " + std::to_string(r.devices) + " devices, " + std::to_string(r.sessions) +
            " sessions, " + std::to_string(r.startMs) + " ms after r" +
            (i == 0 ? "0" : std::to_string(i - 1)) + (r.afterWrite ? " wrote" : " began") + "; ";
  }
  const KillPlan& k = plan.kill;
  if (k.target == Target::kNone) return text + "nothing killed";
  return text + "the " + kTargets[static_cast<int>(k.target)] + " of r" + std::to_string(k.run) +
         " killed " + std::to_string(k.delayMs) + " ms after its partition " +
         std::to_string(k.node) + " " + kAts[static_cast<int>(k.at)];
}

// ---- what a run did, seen in DB2's calls log and the session manager's records
// The times are those of the first and last session, where there are
// several: its sessions began and finished the start of their objects, and
// the end.
struct Part {
  pid_t task = 0;
  std::optional<Clock::time_point> call, opened, started, ending, ended, result;
  const std::optional<Clock::time_point>& Event(At at) const {
    return at == At::kCall ? call : at == At::kWrite ? opened : result;
  }
};
struct Backup {
  std::string db, postfix, barlist;
  int catalog = 0;
  int devices = 1;
  std::optional<Clock::time_point> launched, ended;
  std::string record;
  bool restore = false;       // a restore, not a backup
  bool hit = false;           // a process of it was killed
  bool agentKilled = false;   // its agent was
  std::map<int, Part> parts;  // by node
  bool Ok() const {
    return record.find("end=exit status=0 outcome=completed") != std::string::npos;
  }
};

// ---- what the runs' processes traced of the sets: made by a partition
// task, held (GlobalLock and sem_dev), opened by a session or coordinator,
// deleted; and the nodes a session went on without pacing
struct Who {
  std::string run;
  pid_t pid = 0;
};
struct Traces {
  std::map<int, Who> made;
  std::map<int, std::set<std::string>> held;
  std::vector<std::pair<int, Who>> opened, deleted;
  std::map<std::string, std::set<int>> unpaced;
};

// Adds the trace files of the run traced under `postfix` to `traces`.
void ReadTraces(const std::string& dir, const std::string& postfix, Traces* traces) {
  static const std::regex sets(R"(\] node (\d+): sets ([-\d ]+) (made|opened|used)$)");
  static const std::regex deleted(R"(\] set (\d+) deleted)");
  static const std::regex held(R"(\] GlobalLock (\d+) and sem_dev (\d+) (made|joined))");
  static const std::regex unpaced(R"(\] node (\d+): (no semaphores|semaphores gone), )");
  const std::string tail = "_" + postfix;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("VEKDBG_", 0) != 0 || !name.ends_with(tail)) continue;
    const std::string head = name.substr(0, name.size() - tail.size());
    const Who who{postfix, static_cast<pid_t>(std::stol(head.substr(head.rfind('_') + 1)))};
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) {
      if (line.find("] node ") == std::string::npos && line.find("] set ") == std::string::npos &&
          line.find("] GlobalLock ") == std::string::npos)
        continue;
      std::smatch m;
      if (std::regex_search(line, m, sets)) {
        std::istringstream ids(m[2].str());
        for (int id; ids >> id;) {
          if (id == -1) continue;
          if (m[3] == "made")
            traces->made[id] = who;
          else
            traces->opened.push_back({id, who});
        }
      } else if (std::regex_search(line, m, deleted)) {
        traces->deleted.push_back({std::stoi(m[1]), who});
      } else if (std::regex_search(line, m, held)) {
        for (int i : {1, 2}) traces->held[std::stoi(m[i])].insert(postfix);
      } else if (std::regex_search(line, m, unpaced)) {
        traces->unpaced[postfix].insert(std::stoi(m[1]));
      }
    }
  }
}

// When its own run lets the k-th partition to start (in call order, the
// catalog partition first) begin: at the launch for the catalog partition;
// else once the one before began, the catalog partition returned and fewer
// than the run's devices of the others run.
std::optional<Clock::time_point> Ready(const Backup& run, const std::vector<const Part*>& order,
                                       std::size_t k) {
  if (k == 0) return run.launched;
  if (!order[0]->result) return std::nullopt;
  Clock::time_point t = std::max(*order[k - 1]->call, *order[0]->result);
  std::vector<Clock::time_point> ends;
  for (std::size_t i = 1; i < k; ++i)
    if (order[i]->result) ends.push_back(*order[i]->result);
  std::sort(ends.begin(), ends.end());
  const std::size_t before = k - 1, devices = static_cast<std::size_t>(run.devices);
  if (before < devices) return t;
  if (ends.size() <= before - devices) return std::nullopt;
  return std::max(t, ends[before - devices]);
}

class PaceStressTest : public KestrelInstalledTest {
 protected:
  void SetUp() override {
    KestrelInstalledTest::SetUp();
    for (int d : {1, 2}) db2_.CreateDatabase(kDatabases[d], kNodes, kCatalogs[d], {"USERSPACE1"});
  }
  // Whatever a failed round left goes with the test.
  void TearDown() override { tarn::test::RemovePaceSets(root_.path(), kNodes); }

  // The runs' processes still alive: the installed agent's and DB2's session
  // processes of this root.
  std::vector<pid_t> RunProcesses() const {
    std::vector<pid_t> alive;
    for (const tarn::test::Proc& p : tarn::test::ProcessesOf(root_.path()))
      if (p.exe == "kestrel" || p.exe == "db2standin-session") alive.push_back(p.pid);
    return alive;
  }

  // The coordinator a task forked: its child that runs the agent's program
  // (DB2's session processes run their own).
  pid_t CoordinatorOf(pid_t task) const {
    for (const tarn::test::Proc& p : tarn::test::ProcessesOf(root_.path()))
      if (p.ppid == task && p.exe == "kestrel") return p.pid;
    return 0;
  }

  // Replaces the content of the database's partition.
  void Fill(const std::string& db, int node, const std::string& data) const {
    for (const std::string& ts : db2_.store().TableSpaces(kInstance, db, node))
      for (const std::string& c : db2_.store().Containers(kInstance, db, node, ts))
        tarn::test::WriteFile(c, ts == "USERSPACE1" ? data : "");
  }

  // One round: new data, the backups as planned, then every check. The
  // longest wait seen is kept in longest_.
  void Round(const RoundPlan& plan, std::mt19937_64& rng, const std::string& tag) {
    std::map<std::string, Checksums> sums;
    std::vector<Backup> runs;
    for (std::size_t i = 0; i < plan.runs.size(); ++i) {
      const RunPlan& p = plan.runs[i];
      Backup r;
      r.db = kDatabases[p.db];
      r.catalog = kCatalogs[p.db];
      r.devices = p.devices;
      r.postfix = tag + "r" + std::to_string(i);
      r.barlist = "b" + r.postfix;
      for (int node : kNodes)
        Fill(r.db, node,
             std::string(
                 (node == r.catalog ? static_cast<std::size_t>(p.kib) : 8) * 1024 + rng() % 8192,
                 static_cast<char>('a' + i)));
      sums[r.db] = Sums(r.db);
      runs.push_back(std::move(r));
    }
    const std::size_t output = tarn::test::ReadFile(Launches() + ".out").size();
    ASSERT_NO_FATAL_FAILURE(Drive(plan, &runs));
    for (const Backup& r : runs) ReadTraces(root_.at("/var/opt/tarn/tmp"), r.postfix, &traces_);
    for (const Backup& r : runs) CheckWaits(r);
    ASSERT_NO_FATAL_FAILURE(CheckRestores(runs, sums));
    ASSERT_NO_FATAL_FAILURE(CheckNothingLeft(&runs, tag));
    CheckReports(runs, tarn::test::ReadFile(Launches() + ".out").substr(output));
    CheckSets();
  }

  std::string Launches() const { return cs_->stateDir() + "/launches"; }

  void Begin(Backup* run, const std::string& line, bool traced) {
    Launch(line + (traced ? " -debug 1-99 " + run->postfix : ""), {}, {}, run->barlist);
    run->launched = Clock::now();
  }

  static std::string BackupLine(const Backup& r, int sessions) {
    return "-backup -dbname " + r.db + " -conc " + std::to_string(sessions) + " -dev_number " +
           std::to_string(r.devices);
  }

  // Starts the runs as planned, kills as planned, and follows them until
  // all ended and none of their processes is left.
  void Drive(const RoundPlan& plan, std::vector<Backup>* runs) {
    callsRead_ = tarn::test::ReadFile(db2_.store().CallsLog()).size();
    sessions_.clear();
    bool struck = false;
    std::size_t next = 0;
    const Clock::time_point limit = Clock::now() + kRoundLimit;
    for (;;) {
      Follow(runs);
      Ended(runs);
      if (!struck) struck = Strike(plan.kill, runs);
      if (next < runs->size() && Due(plan, *runs, next) && !std::filesystem::exists(launchFile_)) {
        Begin(&(*runs)[next], BackupLine((*runs)[next], plan.runs[next].sessions), true);
        ++next;
      }
      const bool ended = std::all_of(runs->begin(), runs->end(),
                                     [](const Backup& r) { return r.ended.has_value(); });
      if (next == runs->size() && ended && RunProcesses().empty()) return;
      if (Clock::now() > limit) {
        for (pid_t pid : RunProcesses()) kill(pid, SIGKILL);
        FAIL() << "the round's runs did not end within " << kRoundLimit.count() << " s";
      }
      std::this_thread::sleep_for(Ms(5));
    }
  }

  // Whether the next run's start came: its offset after the run before it
  // was launched or wrote its first data (or ended without). DB2's image
  // names hold the second of the backup, so a database is not backed up
  // again within the second its last backup ended in.
  bool Due(const RoundPlan& plan, const std::vector<Backup>& runs, std::size_t next) const {
    const auto last = lastSecond_.find(runs[next].db);
    if (last != lastSecond_.end() && std::time(nullptr) <= last->second) return false;
    if (next == 0) return true;
    const Backup& before = runs[next - 1];
    std::optional<Clock::time_point> from = before.launched;
    if (plan.runs[next].afterWrite) {
      from = before.ended;
      for (const auto& [node, p] : before.parts)
        if (p.opened && (!from || *p.opened < *from)) from = p.opened;
    }
    return from && Clock::now() >= *from + Ms(plan.runs[next].startMs);
  }

  // Reads the calls log's new lines into the runs.
  void Follow(std::vector<Backup>* runs) {
    std::ifstream in(db2_.store().CallsLog());
    in.seekg(static_cast<std::streamoff>(callsRead_));
    const Clock::time_point now = Clock::now();
    auto runOf = [runs](const std::string& alias) -> Backup* {
      for (Backup& r : *runs)
        if (r.db == alias && r.launched && !r.ended) return &r;
      return nullptr;
    };
    for (std::string line; std::getline(in, line) && !in.eof();) {
      callsRead_ += line.size() + 1;
      const std::vector<Call> calls = Calls(line);
      if (calls.empty()) continue;
      const Call& c = calls[0];
      const pid_t pid = static_cast<pid_t>(std::stol(c.pid));
      if (c.call == "sqlubkp") {
        if (Backup* r = runOf(Field(c.text, "alias"))) {
          Part& p = r->parts[std::stoi(Field(c.text, "node"))];
          p.task = pid;
          p.call = now;
        }
      } else if (c.call == "sqlubkp-result") {
        for (Backup& r : *runs)
          for (auto& [node, p] : r.parts)
            if (p.task == pid && p.call && !p.result) p.result = now;
      } else if (c.call == "sqluvint" && Field(c.text, "action") == "W") {
        if (Backup* r = runOf(Field(c.text, "alias")))
          sessions_[pid] = &r->parts[std::stoi(Field(c.text, "node"))];
      } else if (sessions_.count(pid) != 0) {
        Part& p = *sessions_[pid];
        if (c.call == "sqluvint-result") {
          if (!p.opened) p.opened = now;
          p.started = now;
        } else if (c.call == "sqluvend") {
          if (!p.ending) p.ending = now;
        } else if (c.call == "sqluvend-result") {
          p.ended = now;
        }
      }
    }
  }

  // Notes the runs whose record the session manager wrote.
  void Ended(std::vector<Backup>* runs) {
    const std::vector<std::string> lines = tarn::test::FileLines(Launches());
    for (; recordsRead_ < lines.size(); ++recordsRead_)
      for (Backup& r : *runs)
        if (r.launched && !r.ended &&
            lines[recordsRead_].rfind("launch " + r.barlist + " ", 0) == 0) {
          r.ended = Clock::now();
          r.record = lines[recordsRead_];
          if (!r.restore) lastSecond_[r.db] = std::time(nullptr);
          ended_[r.postfix] = r;
          break;
        }
  }

  // Kills the planned process once the event it follows came and its delay
  // passed. True once that moment came (whether or not there was a process).
  bool Strike(const KillPlan& k, std::vector<Backup>* runs) {
    if (k.target == Target::kNone) return true;
    Backup& run = (*runs)[k.run];
    const std::optional<Clock::time_point> event = run.parts[k.node].Event(k.at);
    if (run.ended) return true;
    if (!event || Clock::now() < *event + Ms(k.delayMs)) return false;
    const pid_t task = run.parts[k.node].task;
    const pid_t victim = k.target == Target::kAgent  ? run.parts[run.catalog].task
                         : k.target == Target::kTask ? task
                                                     : CoordinatorOf(task);
    if (victim > 0 && kill(victim, SIGKILL) == 0) {
      run.hit = true;
      run.agentKilled = k.target == Target::kAgent;
      killed_.insert(victim);
    }
    return true;
  }

  // Every run none of whose processes was killed ends 0, and every run that
  // ends 0, killed or not, restores whole from its own session.
  void CheckRestores(const std::vector<Backup>& runs,
                     const std::map<std::string, Checksums>& sums) {
    std::vector<Backup> restores;
    const Clock::time_point limit = Clock::now() + kRoundLimit;
    for (const Backup& r : runs) {
      EXPECT_TRUE(r.hit || r.Ok()) << r.postfix << ": " << r.record;
      if (!r.Ok()) continue;
      for (int node : kNodes) Fill(r.db, node, "damaged");
      restores.push_back(r);
      restores.back().postfix += "restore";
      restores.back().restore = true;
      restores.back().ended.reset();
      Begin(&restores.back(), "-restore -dbname " + r.db + " -sessionID " + Field(r.record, "key"),
            false);
      while (std::filesystem::exists(launchFile_)) {
        ASSERT_LT(Clock::now(), limit) << "a restore was not launched";
        std::this_thread::sleep_for(Ms(5));
      }
    }
    ASSERT_NO_FATAL_FAILURE(AwaitRecords(&restores));
    for (const Backup& r : restores) {
      EXPECT_TRUE(r.Ok()) << "restore of " << r.db << ": " << r.record;
      EXPECT_EQ(Sums(r.db), sums.at(r.db)) << r.db;
    }
  }

  void AwaitRecords(std::vector<Backup>* runs) {
    const Clock::time_point limit = Clock::now() + kRoundLimit;
    while (!std::all_of(runs->begin(), runs->end(),
                        [](const Backup& r) { return r.ended.has_value(); })) {
      ASSERT_LT(Clock::now(), limit) << "no record of a restore";
      std::this_thread::sleep_for(Ms(10));
      Ended(runs);
    }
  }

  // No set is left once the round's processes ended; after a kill, the
  // next backup removes what the killed process left.
  void CheckNothingLeft(std::vector<Backup>* runs, const std::string& tag) {
    std::vector<std::string> left = tarn::test::PaceWatch(root_.path(), kNodes).Existing();
    const bool killed =
        std::any_of(runs->begin(), runs->end(), [](const Backup& r) { return r.hit; });
    if (killed && !left.empty()) {
      Backup next;
      next.db = kDatabase;
      next.postfix = tag + "next";
      next.barlist = "b" + next.postfix;
      std::vector<Backup> one{next};
      while (std::time(nullptr) <= lastSecond_[next.db]) std::this_thread::sleep_for(Ms(20));
      Begin(&one[0], BackupLine(one[0], 1), true);
      ASSERT_NO_FATAL_FAILURE(AwaitRecords(&one));
      EXPECT_TRUE(one[0].Ok()) << one[0].record;
      const Clock::time_point limit = Clock::now() + kRoundLimit;
      while (!RunProcesses().empty()) {
        if (Clock::now() > limit) {
          for (pid_t pid : RunProcesses()) kill(pid, SIGKILL);
          FAIL() << "the next backup's processes did not end within " << kRoundLimit.count()
                 << " s";
        }
        std::this_thread::sleep_for(Ms(10));
      }
      ReadTraces(root_.at("/var/opt/tarn/tmp"), one[0].postfix, &traces_);
      left = tarn::test::PaceWatch(root_.path(), kNodes).Existing();
    }
    EXPECT_EQ(left, std::vector<std::string>{});
  }

  // A run whose sessions went on unpaced on a node says so for that
  // partition; the report that another backup paces the node is exactly
  // the line an administrator is promised.
  void CheckReports(const std::vector<Backup>& runs, const std::string& output) {
    for (const Backup& r : runs) {
      if (r.hit) continue;
      for (int node : traces_.unpaced[r.postfix]) {
        const std::string n = std::to_string(node);
        EXPECT_TRUE(output.find("Partition " + n + " of database " + r.db +
                                " is backed up without pacing: ") != std::string::npos ||
                    output.find("The load balancing of partition " + n + " waited") !=
                        std::string::npos)
            << r.postfix << ": sessions of partition " << node << " went on unpaced unreported\n"
            << output;
      }
    }
    static const std::regex other(
        R"(Partition (\d+) of database (\w+) is backed up without pacing: another [^\n]*)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), other);
         it != std::sregex_iterator(); ++it) {
      const std::smatch& m = *it;
      EXPECT_EQ(m.str(), "Partition " + m[1].str() + " of database " + m[2].str() +
                             " is backed up without pacing: another backup on this host paces "
                             "partition " +
                             m[1].str() + ".");
    }
  }

  // Through the ids of the sets each run traced: a run uses only the node
  // sets it made, and no run deletes a set of another run that still lives.
  void CheckSets() {
    for (const auto& [id, who] : traces_.opened) {
      const auto made = traces_.made.find(id);
      EXPECT_TRUE(made != traces_.made.end() && made->second.run == who.run)
          << "set " << id << " used by " << who.run << " (pid " << who.pid << ") is "
          << (made == traces_.made.end() ? "of no run" : "of run " + made->second.run);
    }
    for (const auto& [id, who] : traces_.deleted) {
      const auto made = traces_.made.find(id);
      EXPECT_TRUE(made == traces_.made.end() || made->second.run == who.run ||
                  killed_.count(made->second.pid) != 0)
          << "set " << id << " of live run " << made->second.run << " deleted by " << who.run;
      for (const std::string& holder : traces_.held[id]) {
        if (holder == who.run) continue;
        const Backup& h = ended_[holder];
        const Backup& d = ended_[who.run];
        EXPECT_TRUE(h.agentKilled || (h.ended && d.ended && *h.ended <= *d.ended + Ms(1000)))
            << "global set " << id << " of live run " << holder << " deleted by " << who.run;
      }
    }
    traces_.opened.clear();
    traces_.deleted.clear();
  }

  // The waits of every partition of a run none of whose processes was killed.
  void CheckWaits(const Backup& run) {
    if (run.hit || !run.Ok()) return;
    std::vector<const Part*> order;
    for (const auto& [node, p] : run.parts)
      if (p.call) order.push_back(&p);
    std::sort(order.begin(), order.end(),
              [](const Part* a, const Part* b) { return *a->call < *b->call; });
    for (std::size_t k = 0; k < order.size(); ++k) {
      const Part& p = *order[k];
      auto note = [&](const char* what, Clock::duration d, Ms bound) {
        const Ms ms = std::chrono::duration_cast<Ms>(d);
        longest_ = std::max(longest_, ms);
        EXPECT_LE(ms.count(), bound.count()) << run.postfix << ": " << what;
      };
      if (const auto ready = Ready(run, order, k))
        note("the backup call started late", *p.call - *ready, kCallLate);
      if (p.started) note("the sessions waited to start", *p.started - *p.call, kPhase);
      if (p.ending && p.ended) note("the sessions waited to end", *p.ended - *p.ending, kPhase);
    }
  }

  std::size_t callsRead_ = 0;
  std::size_t recordsRead_ = 0;
  std::map<pid_t, Part*> sessions_;  // DB2's session processes and their partitions
  std::set<pid_t> killed_;
  std::map<std::string, Backup> ended_;            // every run, by postfix, as it ended
  std::map<std::string, std::time_t> lastSecond_;  // when each database's last backup ended
  Traces traces_;
  Ms longest_{0};
};

TEST_F(PaceStressTest, OverlappingAndKilledBackupsArePacedApartAndLeaveNothing) {
  const std::uint64_t rounds = tarn::test::EnvNumber("PACE_STRESS_ROUNDS", 20);
  const std::uint64_t seed = tarn::test::EnvNumber("PACE_STRESS_SEED", std::random_device{}());
  tarn::test::Watchdog watchdog(static_cast<unsigned>(120 + 30 * rounds));
  // Each block the media agent takes waits a little, so that partitions of
  // different runs overlap on a node.
  ASSERT_NO_FATAL_FAILURE(Start(0, static_cast<int>(60 * (rounds + 1)),
                                {"--fault", "backup-delay=" + std::to_string(kBlockDelayMs)}));
  WriteRc("VEKDB2PACETIMEOUT=" + std::to_string(kPaceSeconds) + "\n");
  tarn::test::Leftovers leftovers(root_.path());
  const Clock::time_point start = Clock::now();
  std::uint64_t round = 0;
  for (; round <= rounds && !HasFailure(); ++round) {
    std::mt19937_64 rng(seed + round);
    SCOPED_TRACE(round == 0
                     ? std::string("the round of two backups at once")
                     : "round " + std::to_string(round) + ", replayed alone by PACE_STRESS_SEED=" +
                           std::to_string(seed + round - 1) + " PACE_STRESS_ROUNDS=1");
    const RoundPlan plan = round == 0 ? TwoAtOnce() : RandomRound(rng);
    SCOPED_TRACE(Describe(plan));
    Round(plan, rng, "p" + std::to_string(round));
  }
  std::printf("pace stress: %llu rounds (seed %llu) in %lld s, longest wait %lld ms\n",
              static_cast<unsigned long long>(round), static_cast<unsigned long long>(seed),
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count()),
              static_cast<long long>(longest_.count()));
  StopStandIns();
  EXPECT_EQ(leftovers.Remaining(), "");
}

}  // namespace
