// Node semaphores: key paths, the holds of the runs of one host, the
// coordinator of a partition's sessions and the session side of the start
// and end handshakes.
#include "db2/nodesem.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/random.h>
#include <sys/sem.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "cmn/cmninit.h"
#include "cmn/ctx.h"
#include "cmn/dbg.h"
#include "cmn/erh.h"
#include "cmn/nlspack.h"
#include "cmn/paths.h"
#include "cmn/sem.h"
#include "cmn/sysio.h"
#include "db2/db2common.h"
#include "db2/db2msg.h"
#include "db2/vendoropts.h"

TARN_RCSID("integ/db2/nodesem.cpp");

namespace {

constexpr int kLevel = 30;
constexpr int kMaxSessions = 32767;
constexpr int kPaceTimeoutMax = 86400;
// How many times DB2PaceTimeout() a coordinator waits for GlobalLock: the
// phase of another node under way when it asks, and one more queued before
// it, each held at most one time-out. With more nodes ahead it stops pacing
// its own rather than keep its sessions waiting.
constexpr unsigned kLockWaitFactor = 2;
// How many times DB2PaceTimeout() a session waits for its permit, from its
// readiness on. A live coordinator gives the start permit once the node's
// first session is ready and it got GlobalLock: within its wait for the
// lock, which may span other nodes' phases. It gives the end permit once
// its start phase is over (at most one time-out after it gave this
// session's start permit) and it got the lock again. A coordinator that
// gives up first deletes the node's sets, which ends the session's wait
// unpaced; the margin (one time-out, at most kPermitMarginMax seconds) lets
// it do so on a host slow to run it, before the session takes it for dead.
constexpr unsigned kStartPermitFactor = kLockWaitFactor;
constexpr unsigned kEndPermitFactor = 1 + kLockWaitFactor;
constexpr int kPermitMarginMax = 30;
// How often a coordinator waiting for its sessions looks whether the
// partition task that forked it still lives.
constexpr unsigned kParentCheckMs = 500;

unsigned Milliseconds(int seconds, unsigned factor) {
  return static_cast<unsigned>(seconds) * factor * 1000u;
}

// Permits handed between processes: an undone wait or release at process exit
// would change the count the other side relies on.
constexpr CmnSemUndo kHandOff = CMN_SEM_NO_UNDO;
// GlobalLock is taken and given by the same process: undo frees it when that
// process dies holding it.
constexpr CmnSemUndo kLock = CMN_SEM_UNDO;

// ---- keys: every set of the pacing is found by one of these paths
enum KeyedSet : int {
  // 0 to 4: the node's sets, as Db2NodeSem
  kKeyGlobalLock = DB2_NODE_SEM_COUNT,
  kKeyDevice,
};
constexpr const char* kSetNames[] = {"libReady",      "canStart (start phase)",
                                     "finishedStart", "canStart (end phase)",
                                     "finishedEnd",   "GlobalLock",
                                     "sem_dev"};

std::string KeyPath(int which) {
  const std::string lbin = cmnFenLBin;
  switch (which) {
    case DB2_SEM_LIB_READY: return cmnFenBin;
    case DB2_SEM_START_CAN: return cmnFenLib;
    case DB2_SEM_FINISHED_START: return lbin + "/heron";
    case DB2_SEM_END_CAN: return cmnFenTmp;
    case DB2_SEM_FINISHED_END: return lbin + "/linnet";
    case kKeyGlobalLock: return lbin + "/kestrel";
    case kKeyDevice: return lbin + "/plover";
    default: return std::string();
  }
}

// The set `which` of `id` (the node, or 0 for the global ones), when it exists.
int OpenKeyed(int which, int id) {
  return DB2SemOpen(KeyPath(which).c_str(), id);
}

// The set made new (an existing one is reset) with `value`.
int MakeKeyed(int which, int id, int value) {
  return DB2SemCreate(KeyPath(which).c_str(), id, value, 0);
}

// Why the set `which` is not there: its key path is missing, or else
// `otherwise`.
std::string SetProblem(int which, const std::string& otherwise) {
  const std::string path = KeyPath(which);
  if (access(path.c_str(), F_OK) != 0)
    return "the key path " + path + " of " + kSetNames[which] + " is missing";
  return otherwise;
}

std::string IdsText(std::span<const int> ids) {
  std::string text;
  for (int id : ids) text += (text.empty() ? "" : " ") + std::to_string(id);
  return text;
}

Db2NodeSets OpenNodeSets(int node) {
  Db2NodeSets sets;
  for (int i = 0; i < DB2_NODE_SEM_COUNT; ++i) sets[i] = OpenKeyed(i, node);
  return sets;
}

// Removes the sets of `ids` that exist and marks them all gone; `why` goes
// into the trace of each.
void DeleteSets(std::span<int> ids, const char* why) {
  for (int& id : ids) {
    if (id != -1 && CmnSemDelete(id) == 0)
      DbgPlain(kLevel, "[DB2Pace] set %d deleted: %s", id, why);
    id = -1;
  }
}

bool ValidArg(const BackupCoordinatorArg* arg) {
  return arg != nullptr && arg->node >= 0 && arg->sessions >= 1 && arg->sessions <= kMaxSessions;
}

// ---- holds: the set of our own that says which run holds which sets.
// Semaphore 0 guards every change of a hold and every making or deleting of
// the sets it covers; 1 counts the runs holding GlobalLock and sem_dev;
// 2 + (node & 0xFF) is 1 while a partition backup holds the five sets of the
// node (and of the nodes that share its keys, node + 256 and so on). Every
// change of these is made with undo. After them, four semaphores per node
// key keep the token of its latest hold, 15 bits each (a semaphore holds up
// to 32767); a token outlives its hold, which alone says whether it counts.
constexpr int kHoldersId = 1;  // on the key path of GlobalLock, which uses 0
constexpr unsigned short kHoldGuard = 0;
constexpr unsigned short kHoldGlobal = 1;
constexpr unsigned short kHoldNodeBase = 2;
constexpr int kNodeKeys = 256;
constexpr unsigned short kHoldTokenBase = kHoldNodeBase + kNodeKeys;
constexpr int kTokenSems = 4;
constexpr unsigned kTokenBits = 15;
constexpr std::uint64_t kTokenMask = (std::uint64_t{1} << (kTokenSems * kTokenBits)) - 1;
constexpr int kHoldSems = kHoldTokenBase + kNodeKeys * kTokenSems;
// The guard is held for a few system calls; a holder that died gave it back.
constexpr unsigned kGuardWaitMs = 30000;
// A removed holders' set is made again; a few rounds cover any race.
constexpr int kHoldAttempts = 8;

// Which node holds this process took (a forked child inherits the table but
// not the holds, which the system keeps per process).
std::array<Db2PaceHolderId, kNodeKeys> nodeHolds{};

std::size_t NodeKey(int node) {
  return static_cast<std::size_t>(node & 0xFF);
}

unsigned short NodeHold(int node) {
  return static_cast<unsigned short>(kHoldNodeBase + NodeKey(node));
}

unsigned short TokenSem(int node, int part) {
  return static_cast<unsigned short>(kHoldTokenBase + NodeKey(node) * kTokenSems +
                                     static_cast<std::size_t>(part));
}

sembuf Op(unsigned short num, int op, int flags = SEM_UNDO) {
  sembuf b{};
  b.sem_num = num;
  b.sem_op = static_cast<short>(op);
  b.sem_flg = static_cast<short>(flags);
  return b;
}

// The holders' set, made (all zero) when missing and `make` is set;
// kHoldersGone when it was removed before it could be looked at; -1 when it
// cannot be (or is not there), or when the key names a set of another size
// (a key another file shares): its values are read whole into a buffer of
// our size.
constexpr int kHoldersGone = -3;
int HoldersSet(bool make) {
  const std::string path = KeyPath(kKeyGlobalLock);
  const key_t key = ftok(path.c_str(), kHoldersId + 1);
  if (key == static_cast<key_t>(-1)) return -1;
  const int id = semget(key, make ? kHoldSems : 0, make ? IPC_CREAT | 0777 : 0);
  if (id < 0) {
    if (make)
      DbgPlain(kLevel, "[DB2Holds] semget of %s: %s", path.c_str(), ErhSysErrnoToText(errno));
    return -1;
  }
  semid_ds ds{};
  if (semctl(id, 0, IPC_STAT, &ds) != 0)
    return errno == EIDRM || errno == EINVAL ? kHoldersGone : -1;
  if (ds.sem_nsems != static_cast<decltype(ds.sem_nsems)>(kHoldSems)) {
    DbgPlain(kDbgUnexpected, "[DB2Holds] the set of key 0x%x on %s has %lu semaphores, not %d",
             static_cast<unsigned>(key), path.c_str(), static_cast<unsigned long>(ds.sem_nsems),
             kHoldSems);
    errno = EEXIST;
    return -1;
  }
  return id;
}

// Makes `ops` on the holders' set, making the set again when it was removed
// in between. The set's id, -2 when they could not be made within
// `timeoutMs`, -1 on failure.
int HoldersOperate(sembuf* ops, std::size_t count, unsigned timeoutMs) {
  for (int attempt = 0; attempt < kHoldAttempts; ++attempt) {
    const int id = HoldersSet(true);
    if (id == kHoldersGone) continue;
    if (id == -1) return -1;
    const int rc = CmnSemOperate(id, ops, count, timeoutMs);
    if (rc == 0) return id;
    if (rc == -2) return -2;
    if (errno != EIDRM && errno != EINVAL) return -1;
  }
  return -1;
}

// Takes the guard: the holders' set id; -1 with the reason in `why`.
int GuardTake(std::string* why) {
  sembuf ops[] = {Op(kHoldGuard, 0, 0), Op(kHoldGuard, 1)};
  const int id = HoldersOperate(ops, 2, kGuardWaitMs);
  if (id >= 0) return id;
  *why = id == -2
             ? "the guard of the holds stayed taken for " + std::to_string(kGuardWaitMs / 1000) +
                   " seconds"
             : std::string("the holds could not be looked at (") + ErhSysErrnoToText(errno) + ")";
  return -1;
}

int HoldValue(int holders, unsigned short which) {
  return semctl(holders, which, GETVAL);
}

// Gives the guard back, or removes the holders' set when it holds nothing
// any more (waiters for the guard then make it again; tokens are no holds).
void GuardGive(int holders) {
  std::array<unsigned short, kHoldSems> values{};
  if (semctl(holders, 0, GETALL, values.data()) == 0 &&
      std::all_of(values.begin() + 1, values.begin() + kHoldTokenBase,
                  [](unsigned short v) { return v == 0; })) {
    CmnSemDelete(holders);
    return;
  }
  sembuf op = Op(kHoldGuard, -1);
  CmnSemOperate(holders, &op, 1, 0);
}

void ChangeHold(int holders, unsigned short which, int by) {
  sembuf op = Op(which, by);
  CmnSemOperate(holders, &op, 1, 0);
}

// The token of the node key's latest hold: kept by its holder under the
// guard, read by sessions without it (the hold they check beside it is
// taken only after its token is kept).
bool KeepToken(int holders, int node, std::uint64_t token) {
  for (int part = 0; part < kTokenSems; ++part) {
    const int value = static_cast<int>((token >> (part * kTokenBits)) & 0x7FFF);
    if (semctl(holders, TokenSem(node, part), SETVAL, value) != 0) return false;
  }
  return true;
}

bool ReadToken(int holders, int node, std::uint64_t* token) {
  std::uint64_t read = 0;
  for (int part = 0; part < kTokenSems; ++part) {
    const int value = semctl(holders, TokenSem(node, part), GETVAL);
    if (value < 0) return false;
    read |= static_cast<std::uint64_t>(value) << (part * kTokenBits);
  }
  *token = read;
  return true;
}

// A new token for a hold: random, so that no other run and no later hold
// names it by chance.
bool NewToken(std::uint64_t* token) {
  std::uint64_t bits = 0;
  const ssize_t n = cmn::RetryEintr([&bits] { return getrandom(&bits, sizeof bits, 0); });
  if (n != static_cast<ssize_t>(sizeof bits)) return false;
  *token = bits & kTokenMask;
  return true;
}

// The start time of process `pid` in clock ticks after boot, field 22 of
// /proc/<pid>/stat; false when the process is gone or its line cannot be
// read. The command name (field 2) may hold blanks and parentheses, so the
// fields are counted from the line's last ')'.
bool ProcessStartTime(pid_t pid, std::uint64_t* start) {
  if (pid <= 0) return false;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const cmn::UniqueFd fd(cmn::OpenRetry(path, O_RDONLY | O_CLOEXEC));
  char line[1024];
  const ssize_t n = fd ? cmn::ReadAll(fd.get(), line, sizeof line) : -1;
  if (n <= 0) return false;
  std::string_view rest(line, static_cast<std::size_t>(n));
  const std::size_t close = rest.rfind(')');
  if (close == std::string_view::npos) return false;
  rest.remove_prefix(close + 1);
  for (int field = 3;; ++field) {
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (end == 0) return false;
    if (field == 22) {
      const auto [at, ec] = std::from_chars(rest.data(), rest.data() + end, *start);
      return ec == std::errc() && at == rest.data() + end;
    }
    rest.remove_prefix(end);
  }
}

// The global sets found by their keys: for the first holder, which deletes
// what a run that died left.
std::array<int, 2> OpenGlobalSets() {
  return {OpenKeyed(kKeyGlobalLock, 0), OpenKeyed(kKeyDevice, 0)};
}

// ---- the coordinator of one node
class Coordinator {
 public:
  explicit Coordinator(const BackupCoordinatorArg& arg)
      : arg_(arg),
        node_(arg.node),
        seconds_(DB2PaceTimeout()),
        task_(arg.task > 0 ? arg.task : getppid()) {}

  // Both handshakes, then the end: see BackupCoordinator.
  void Run() {
    Phase("StartObjectBackup", "allowed", DB2_SEM_START_CAN, DB2_SEM_FINISHED_START);
    // The start-phase readiness of the other sessions.
    WaitForSessions(arg_.sessions - 1);
    Phase("EndObjectBackup", "alloed", DB2_SEM_END_CAN, DB2_SEM_FINISHED_END);
    End();
  }

 private:
  static constexpr char kFn[] = "BackupCoordinator";

  // Every wait ends early once the partition task is gone: a task that died
  // deletes nothing, so its end counts as the sets' end. A zero `timeout`
  // is none: the waits for the node's sessions end when the task deletes
  // the node's sets after its backup call.
  int WaitWhileTaskLives(int id, int count, CmnSemUndo undo, unsigned timeout) {
    for (unsigned waited = 0;;) {
      const unsigned slice =
          timeout == 0 ? kParentCheckMs : std::min(kParentCheckMs, timeout - waited);
      const int r = CmnSemWait(id, count, slice, undo);
      if (r != -2) return r;
      waited += slice;
      if (getppid() != task_) {
        DbgPlain(kLevel, "[%s] node %d: the partition task %d is gone", kFn, node_,
                 static_cast<int>(task_));
        taskGone_ = true;
        return -1;
      }
      if (timeout != 0 && waited >= timeout) return -2;
    }
  }

  bool WaitFor(int id, int count, CmnSemUndo undo, unsigned timeout) {
    if (!ok_) return false;
    const int r = WaitWhileTaskLives(id, count, undo, timeout);
    timedOut_ = r == -2;
    ok_ = r == 0;
    return ok_;
  }

  bool WaitForSessions(int count) {
    if (!ok_) return false;
    ok_ = WaitWhileTaskLives(arg_.sets[DB2_SEM_LIB_READY], count, kHandOff, 0) == 0;
    return ok_;
  }

  bool Release(int id, int count, CmnSemUndo undo) {
    ok_ = ok_ && CmnSemRelease(id, count, undo) == 0;
    return ok_;
  }

  // Waits for the first session to be ready, takes GlobalLock, lets all
  // sessions go and waits until all have done so, frees GlobalLock.
  void Phase(const char* what, const char* lockText, Db2NodeSem can, Db2NodeSem finished) {
    DbgPlain(kLevel, "[%s] node %d: Wait for library is ready for %s", kFn, node_, what);
    if (!WaitForSessions(1)) return;
    DbgPlain(kLevel, "[%s] node %d: GlobalLock - no action on other node is %s", kFn, node_,
             lockText);
    if (!WaitFor(arg_.globalLock, 1, kLock, Milliseconds(seconds_, kLockWaitFactor))) return;
    holding_ = true;
    DbgPlain(kLevel, "[%s] node %d: Allow current node to start %s", kFn, node_, what);
    if (!Release(arg_.sets[can], arg_.sessions, kHandOff)) return;
    DbgPlain(kLevel, "[%s] node %d: Wait until all %s is finished", kFn, node_, what);
    if (!WaitFor(arg_.sets[finished], arg_.sessions, kHandOff, Milliseconds(seconds_, 1))) return;
    DbgPlain(kLevel, "[%s] node %d: Release global semaphore", kFn, node_);
    holding_ = false;
    Release(arg_.globalLock, 1, kLock);
  }

  // Frees GlobalLock if it is still held, gives the device back and deletes
  // the node's sets; after a partition task that died, also the run's global
  // sets when no live run holds them any more.
  void End() {
    if (timedOut_) {
      // A session that died, or another node that does not let go: other
      // nodes get GlobalLock, and this node's sessions go on unpaced (their
      // waits fail when the sets go below) rather than wait for nobody.
      DbgPlain(kDbgUnexpected, "[%s] node %d: waited %d seconds in vain, pacing ends", kFn, node_,
               seconds_);
      ErhFullReportPacked(kFn, kErhWarning,
                          NlsPackMessage(kDb2MsgSet, kDb2MsgPaceGaveUp, node_, seconds_));
    } else if (!ok_ && !taskGone_) {
      DbgPlain(kLevel, "[%s] node %d: semaphores of the node are gone, pacing ends", kFn, node_);
    }
    if (!ok_ && holding_) CmnSemRelease(arg_.globalLock, 1, kLock);
    if (CmnSemRelease(arg_.device, 1, kHandOff) == 0)
      DbgPlain(kLevel, "[%s] Release semaphore sem_dev on value 1", kFn);
    DeleteSets(arg_.sets, taskGone_ ? "its partition task is gone" : "its coordinator ended");
    if (taskGone_) DeleteGlobalIfUnheld();
  }

  // A task that died holds nothing any more; with no other live run, what
  // its agent left goes too.
  void DeleteGlobalIfUnheld() {
    std::string why;
    const int holders = GuardTake(&why);
    if (holders == -1) {
      DbgPlain(kDbgUnexpected,
               "[%s] node %d: %s; GlobalLock %d and sem_dev %d are left to the next backup", kFn,
               node_, why.c_str(), arg_.globalLock, arg_.device);
      return;
    }
    if (HoldValue(holders, kHoldGlobal) == 0) {
      int ids[] = {arg_.globalLock, arg_.device};
      DeleteSets(ids, "no live backup holds them");
    }
    GuardGive(holders);
  }

  BackupCoordinatorArg arg_;
  const int node_;
  const int seconds_;
  const pid_t task_;
  bool holding_ = false;
  bool ok_ = true;
  bool timedOut_ = false;
  bool taskGone_ = false;
};

// ---- the session side
// Whether the hold `holder` names is there now: its process, started when
// it says, took the node's hold last, and the hold keeps its token.
bool HoldIsThere(const Db2PaceHolderId& holder) {
  std::uint64_t start = 0;
  if (!ProcessStartTime(holder.pid, &start) || start != holder.start) return false;
  const int holders = HoldersSet(false);
  const unsigned short hold = NodeHold(holder.node);
  std::uint64_t token = 0;
  return holders >= 0 && HoldValue(holders, hold) > 0 &&
         semctl(holders, hold, GETPID) == holder.pid && ReadToken(holders, holder.node, &token) &&
         token == holder.token;
}

// The node's sets of the session, looked up at its first step: those of the
// hold its backup names, looked up while that hold is there. Any other sets
// under the node's keys are another run's (or its own other node's, 256
// apart), whose handshake it must not join.
const Db2NodeSets& SessionSets(Db2PaceState* state) {
  if (state->opened) return state->sets;
  state->opened = true;
  const int node = state->node;
  const Db2PaceHolderId& holder = state->holder;
  if (holder.pid == 0) {
    DbgPlain(kLevel, "[DB2Pace] node %d: the partition goes without pacing", node);
    return state->sets;
  }
  if (holder.pid < 0) {
    DbgPlain(kLevel, "[DB2Pace] node %d: the backup names no holder, it goes without pacing", node);
    return state->sets;
  }
  if (holder.node != node) {
    DbgPlain(kLevel,
             "[DB2Pace] node %d: the backup names a hold of node %d, it goes without pacing", node,
             holder.node);
    return state->sets;
  }
  if (HoldIsThere(holder)) state->sets = OpenNodeSets(node);
  if (!HoldIsThere(holder)) {
    DbgPlain(kLevel, "[DB2Pace] node %d: process %d does not hold the node's sets as named", node,
             static_cast<int>(holder.pid));
    state->sets = kDb2NoNodeSets;
  }
  if (std::none_of(state->sets.begin(), state->sets.end(), [](int id) { return id == -1; }))
    DbgPlain(kLevel, "[DB2Pace] node %d: sets %s opened", node, IdsText(state->sets).c_str());
  return state->sets;
}

int PhaseBegin(Db2PaceState* state, Db2NodeSem can, int waitingPhase, const char* what) {
  static const char kFn[] = "DB2Pace";
  const Db2NodeSets& sets = SessionSets(state);
  state->paced = 0;
  state->phase = waitingPhase;
  if (std::any_of(sets.begin(), sets.end(), [](int id) { return id == -1; })) {
    DbgPlain(kLevel, "[%s] node %d: no semaphores, %s without pacing", kFn, state->node, what);
    return 0;
  }
  const int timeout = DB2PaceTimeout();
  const int seconds =
      timeout * static_cast<int>(can == DB2_SEM_START_CAN ? kStartPermitFactor : kEndPermitFactor) +
      std::min(timeout, kPermitMarginMax);
  int result = 0;
  if (CmnSemRelease(sets[DB2_SEM_LIB_READY], 1, kHandOff) == 0)
    result = CmnSemWait(sets[can], 1, Milliseconds(seconds, 1), kHandOff);
  if (result == -2) {
    // The coordinator is gone without its sets: it still waits for nobody,
    // but counting this session as done keeps any count it left right.
    DbgPlain(kDbgUnexpected, "[%s] node %d: no permit for %s within %d seconds", kFn, state->node,
             what, seconds);
    ErhFullReportPacked(kFn, kErhMajor,
                        NlsPackMessage(kDb2MsgSet, kDb2MsgNoPermit, state->node, seconds));
    state->paced = 1;
    return -1;
  }
  if (result != 0) {
    DbgPlain(kLevel, "[%s] node %d: semaphores gone, %s without pacing", kFn, state->node, what);
    return 0;
  }
  state->paced = 1;
  return 1;
}

// Releases `n` into the session's set `which` when it has one.
void CountOut(Db2PaceState* state, Db2NodeSem which, int n) {
  const int id = SessionSets(state)[which];
  if (id != -1) CmnSemRelease(id, n, kHandOff);
}

void PhaseEnd(Db2PaceState* state, Db2NodeSem finished, int donePhase) {
  if (state->paced != 0) CountOut(state, finished, 1);
  state->paced = 0;
  state->phase = donePhase;
}

// ---- the holder line
std::string HolderName() {
  return std::string(kDb2PaceHolderVariable) + "=";
}

// The lines of `variables` that set the holder variable: where each begins
// and its length.
std::vector<std::pair<std::size_t, std::size_t>> HolderLines(std::string_view variables) {
  const std::string name = HolderName();
  std::vector<std::pair<std::size_t, std::size_t>> lines;
  for (std::size_t at = 0; at < variables.size();) {
    const std::size_t end = std::min(variables.find('\n', at), variables.size());
    if (variables.substr(at, end - at).starts_with(name)) lines.emplace_back(at, end - at);
    at = end + 1;
  }
  return lines;
}

// A holder value of DB2PaceHolderLine's form: node, pid, start and token,
// each in all the digits of its width, joined by ':'.
bool ParseHolder(std::string_view value, Db2PaceHolderId* out) {
  struct Field {
    std::size_t width;
    int base;
    std::uint64_t max;
  };
  static constexpr Field kFields[] = {
      {5, 10, 0x7FFF}, {10, 10, INT32_MAX}, {20, 10, UINT64_MAX}, {15, 16, kTokenMask}};
  std::uint64_t numbers[std::size(kFields)] = {};
  std::size_t at = 0;
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    if (i > 0 && (at >= value.size() || value[at++] != ':')) return false;
    const std::string_view digits = value.substr(at, kFields[i].width);
    const char* end = digits.data() + digits.size();
    const auto [stop, ec] = std::from_chars(digits.data(), end, numbers[i], kFields[i].base);
    if (digits.size() != kFields[i].width || ec != std::errc() || stop != end ||
        numbers[i] > kFields[i].max)
      return false;
    at += digits.size();
  }
  if (at != value.size()) return false;
  *out = {static_cast<int>(numbers[0]), static_cast<pid_t>(numbers[1]), numbers[2], numbers[3]};
  return true;
}

}  // namespace

std::string DB2NodeSemPath(Db2NodeSem which) {
  return which >= 0 && which < DB2_NODE_SEM_COUNT ? KeyPath(which) : std::string();
}

std::string DB2GlobalLockPath() {
  return KeyPath(kKeyGlobalLock);
}

std::string DB2DeviceSemPath() {
  return KeyPath(kKeyDevice);
}

int DB2PaceTimeout() {
  return EnvReadRange(kDb2PaceTimeoutVariable, 1, kPaceTimeoutMax, kDb2PaceTimeoutDefault);
}

int DB2SemCreate(const char* path, int id, int value, int flags) {
  return CmnSemCreate(path, id, value, flags);
}

int DB2SemOpen(const char* path, int id) {
  return CmnSemOpen(path, id);
}

int DB2GlobalSemsCreate(Db2GlobalSems* sems, int devices) {
  static const char kFn[] = "DB2GlobalSemsCreate";
  if (sems == nullptr || devices < 1 || devices > kMaxSessions) return -1;
  *sems = Db2GlobalSems{};
  std::string why;
  const int holders = GuardTake(&why);
  if (holders == -1) {
    DbgPlain(kDbgUnexpected, "[%s] Can not take a hold of the global semaphores: %s", kFn,
             why.c_str());
    return -1;
  }
  const bool first = HoldValue(holders, kHoldGlobal) == 0;
  if (first) {
    // Sets nobody holds were left by a run that died: made new, not reset
    // under a process of that run that may still use them.
    std::array<int, 2> left = OpenGlobalSets();
    DeleteSets(left, "left by a backup that ended");
  }
  sems->globalLock = first ? MakeKeyed(kKeyGlobalLock, 0, 1) : OpenKeyed(kKeyGlobalLock, 0);
  sems->device = first ? MakeKeyed(kKeyDevice, 0, 0) : OpenKeyed(kKeyDevice, 0);
  if (sems->globalLock == -1 || sems->device == -1) {
    DbgPlain(kDbgUnexpected, "[%s] Can not create the global semaphores", kFn);
    int made[] = {sems->globalLock, sems->device};
    if (first) DeleteSets(made, "the other global set could not be made");
    GuardGive(holders);
    *sems = Db2GlobalSems{};
    return -1;
  }
  ChangeHold(holders, kHoldGlobal, 1);
  GuardGive(holders);
  sems->holder = getpid();
  DbgPlain(kLevel, "[%s] GlobalLock %d and sem_dev %d %s", kFn, sems->globalLock, sems->device,
           first ? "made" : "joined");
  if (CmnSemRelease(sems->device, devices, kHandOff) != 0) {
    DbgPlain(kDbgUnexpected, "[%s] Can not release the devices", kFn);
    DB2GlobalSemsDelete(sems);
    return -1;
  }
  return 0;
}

void DB2GlobalSemsDelete(Db2GlobalSems* sems) {
  static const char kFn[] = "DB2GlobalSemsDelete";
  if (sems == nullptr) return;
  if (sems->holder == getpid()) {
    std::string why;
    const int holders = GuardTake(&why);
    if (holders == -1) {
      // The system gives the hold up when this process ends; the next backup
      // then finds the sets unheld and deletes them.
      DbgPlain(kDbgUnexpected, "[%s] %s; GlobalLock %d and sem_dev %d are left to the next backup",
               kFn, why.c_str(), sems->globalLock, sems->device);
    } else {
      ChangeHold(holders, kHoldGlobal, -1);
      if (HoldValue(holders, kHoldGlobal) == 0) {
        int ids[] = {sems->globalLock, sems->device};
        DeleteSets(ids, "the last backup holding them ended");
      }
      GuardGive(holders);
    }
  }
  *sems = Db2GlobalSems{};
}

std::string DB2GlobalSemsProblem() {
  for (int which : {kKeyGlobalLock, kKeyDevice})
    if (OpenKeyed(which, 0) == -1)
      return SetProblem(which, std::string(kSetNames[which]) + " could not be set up");
  return "GlobalLock and sem_dev could not be set up";
}

std::string DB2UnpacedText(int node, const std::string& database, const std::string& cause) {
  return "Partition " + std::to_string(node) + " of database " + database +
         " is backed up without pacing: " + cause + ".";
}

int DB2DeviceWait(const Db2GlobalSems* sems, unsigned timeoutMs) {
  if (sems == nullptr || sems->device == -1) return -1;
  const int rc = CmnSemWait(sems->device, 1, timeoutMs, kHandOff);
  return rc == 0 || rc == -2 ? rc : -1;
}

int DB2DeviceRelease(const Db2GlobalSems* sems, int n) {
  if (sems == nullptr || sems->device == -1 || n < 0 || n > kMaxSessions) return -1;
  return CmnSemRelease(sems->device, n, kHandOff) == 0 ? 0 : -1;
}

int DB2DeviceTopUp(const Db2GlobalSems* sems, int free) {
  if (sems == nullptr || sems->device == -1) return -1;
  const int value = ::semctl(sems->device, 0, GETVAL);
  if (value < 0) return -1;
  const int missing = std::min(free, kMaxSessions) - value;
  if (missing <= 0) return 0;
  return DB2DeviceRelease(sems, missing) == 0 ? missing : -1;
}

std::string DB2NodeHeldText(int node) {
  return "another backup on this host paces partition " + std::to_string(node);
}

bool DB2NodesShareKeys(int a, int b) {
  return a >= 0 && b >= 0 && NodeKey(a) == NodeKey(b);
}

std::string DB2NodeSharedText(int paced) {
  return "it shares its semaphore keys with partition " + std::to_string(paced) +
         ", which this backup paces";
}

bool DB2NodeHeld(int node) {
  const int holders = HoldersSet(false);
  return node >= 0 && holders >= 0 && HoldValue(holders, NodeHold(node)) > 0;
}

int DB2NodeSemsCreate(BackupCoordinatorArg* arg, std::string* why) {
  static const char kFn[] = "DB2NodeSemsCreate";
  const int node = arg != nullptr ? arg->node : -1;
  auto fail = [&](std::string text) {
    DbgPlain(kDbgUnexpected, "[%s] node %d: %s", kFn, node, text.c_str());
    if (why != nullptr) *why = std::move(text);
    return -1;
  };
  if (node < 0) return fail("no such node");
  arg->sets = kDb2NoNodeSets;
  // What the sessions check of the hold their backup names.
  Db2PaceHolderId hold{node, getpid()};
  if (!ProcessStartTime(hold.pid, &hold.start))
    return fail("the start time of this process cannot be read from /proc");
  if (!NewToken(&hold.token))
    return fail(std::string("no token for the hold (") + ErhSysErrnoToText(errno) + ")");
  std::string guard;
  const int holders = GuardTake(&guard);
  if (holders == -1) return fail(SetProblem(kKeyGlobalLock, guard));
  // A node another backup holds is not waited for: its counts are the
  // handshake of that backup's coordinator with its own sessions.
  const bool held = HoldValue(holders, NodeHold(node)) != 0;
  const bool kept = !held && KeepToken(holders, node, hold.token);
  if (kept) ChangeHold(holders, NodeHold(node), 1);
  GuardGive(holders);
  if (held) return fail(DB2NodeHeldText(node));
  if (!kept) return fail("the token of the hold could not be kept");
  nodeHolds[NodeKey(node)] = hold;
  // Whatever is there was left by a backup that died: made new.
  Db2NodeSets left = OpenNodeSets(node);
  DeleteSets(left, "left by a backup that ended");
  for (int i = 0; i < DB2_NODE_SEM_COUNT; ++i) {
    arg->sets[i] = MakeKeyed(i, node, 0);
    if (arg->sets[i] == -1) {
      const std::string problem = SetProblem(
          i, std::string(kSetNames[i]) + " could not be made (" + ErhSysErrnoToText(errno) + ")");
      DbgPlain(kDbgUnexpected, "[%s] node %d: Can not create semaphore %d", kFn, node, i);
      DeleteSets(arg->sets, "not all of the node's sets could be made");
      DB2NodeSemsRelease(node);
      return fail(problem);
    }
  }
  DbgPlain(kLevel, "[%s] node %d: sets %s made", kFn, node, IdsText(arg->sets).c_str());
  return 0;
}

void DB2NodeSemsRelease(int node) {
  static const char kFn[] = "DB2NodeSemsRelease";
  if (DB2NodeHolder(node).pid == 0) return;
  nodeHolds[NodeKey(node)] = Db2PaceHolderId{};
  std::string why;
  const int holders = GuardTake(&why);
  if (holders == -1) {
    DbgPlain(kDbgUnexpected, "[%s] node %d: %s; the hold goes when this process ends", kFn, node,
             why.c_str());
    return;
  }
  ChangeHold(holders, NodeHold(node), -1);
  GuardGive(holders);
}

int BackupCoordinator(void* argument) {
  static const char kFn[] = "BackupCoordinator";
  auto* arg = static_cast<BackupCoordinatorArg*>(argument);
  DB2StartForkedTask("DB2_BC");
  if (!ValidArg(arg)) {
    DbgPlain(kDbgUnexpected, "[%s] Invalid argument", kFn);
    return 0;
  }
  const int node = arg->node;
  DbgPlain(kLevel, "[%s] node %d: sets %s used", kFn, node, IdsText(arg->sets).c_str());
  if (arg->device == -1 || arg->globalLock == -1) {
    DbgPlain(kDbgUnexpected,
             "[%s] Can not initialize semaphores for balancing. Backup will proceed without load "
             "balancing",
             kFn);
    if (arg->database != nullptr)
      ErhFullReport(kFn, kErhWarning,
                    DB2UnpacedText(node, arg->database, DB2GlobalSemsProblem()).c_str());
    else
      ErhFullReportPacked(kFn, 0, NlsPackMessage(kDb2MsgSet, kDb2MsgUnpaced));
    DeleteSets(arg->sets, "the backup runs without pacing");
    return 0;
  }
  Coordinator(*arg).Run();
  return 0;
}

int SemaphoreDelete(void* argument) {
  auto* arg = static_cast<BackupCoordinatorArg*>(argument);
  if (arg != nullptr) DeleteSets(arg->sets, "the node's backup call returned");
  return 0;
}

Db2PaceHolderId DB2NodeHolder(int node) {
  const Db2PaceHolderId& hold = nodeHolds[NodeKey(node)];
  return node >= 0 && hold.pid == getpid() && hold.node == node ? hold : Db2PaceHolderId{node, 0};
}

std::string DB2PaceHolderLine(const Db2PaceHolderId& holder) {
  // Anything that is no hold is written as none, so the width stays.
  const Db2PaceHolderId named = holder.pid > 0 && holder.node >= 0 ? holder : Db2PaceHolderId{};
  char line[96];
  std::snprintf(line, sizeof line, "%s=%05d:%010d:%020llu:%015llx", kDb2PaceHolderVariable,
                named.node, static_cast<int>(named.pid),
                static_cast<unsigned long long>(named.start),
                static_cast<unsigned long long>(named.token & kTokenMask));
  return line;
}

void DB2NamePaceHolder(std::vector<std::uint8_t>* record, const Db2PaceHolderId& holder) {
  if (record->size() <= kVoVariablesOffset) return;
  const auto* field = reinterpret_cast<const char*>(record->data() + kVoVariablesOffset);
  const std::size_t room = std::min(record->size() - kVoVariablesOffset, kVoVariablesSize);
  const auto lines = HolderLines(std::string_view(field, strnlen(field, room)));
  const std::string line = DB2PaceHolderLine(holder);
  if (lines.size() != 1 || lines[0].second != line.size()) return;
  std::copy(line.begin(), line.end(),
            record->begin() + static_cast<std::ptrdiff_t>(kVoVariablesOffset + lines[0].first));
}

Db2PaceHolderId DB2PaceHolder(std::string_view variables) {
  static const char kFn[] = "DB2PaceHolder";
  const auto lines = HolderLines(variables);
  if (lines.empty()) return {0, -1};
  if (lines.size() > 1) {
    DbgPlain(kDbgUnexpected, "[%s] %zu holder lines, none is taken", kFn, lines.size());
    return {};
  }
  const std::string line(variables.substr(lines[0].first, lines[0].second));
  const std::string_view value = std::string_view(line).substr(HolderName().size());
  Db2PaceHolderId holder;
  if (ParseHolder(value, &holder)) return holder;
  // An older line named a process only, which a later one may reuse.
  if (value.size() == 10 && value.find_first_not_of("0123456789") == std::string_view::npos)
    DbgPlain(kDbgUnexpected, "[%s] %s is of an older form; it joins no handshake", kFn,
             line.c_str());
  else
    DbgPlain(kDbgUnexpected, "[%s] %s names no hold", kFn, line.c_str());
  return {};
}

int DB2PaceStartBegin(Db2PaceState* state) {
  return PhaseBegin(state, DB2_SEM_START_CAN, DB2_PACE_STARTING, "StartObjectBackup");
}

void DB2PaceStartEnd(Db2PaceState* state) {
  PhaseEnd(state, DB2_SEM_FINISHED_START, DB2_PACE_STARTED);
}

int DB2PaceEndBegin(Db2PaceState* state) {
  return PhaseBegin(state, DB2_SEM_END_CAN, DB2_PACE_ENDING, "EndObjectBackup");
}

void DB2PaceEndEnd(Db2PaceState* state) {
  PhaseEnd(state, DB2_SEM_FINISHED_END, DB2_PACE_ENDED);
}

void DB2PaceWithdraw(Db2PaceState* state) {
  switch (state->phase) {
    case DB2_PACE_NONE:
      // Readiness for both phases, and counted as started and ended; the
      // permits meant for this session stay unused until the sets go.
      CountOut(state, DB2_SEM_LIB_READY, 2);
      CountOut(state, DB2_SEM_FINISHED_START, 1);
      CountOut(state, DB2_SEM_FINISHED_END, 1);
      break;
    case DB2_PACE_STARTING: DB2PaceStartEnd(state); [[fallthrough]];
    case DB2_PACE_STARTED:
      CountOut(state, DB2_SEM_LIB_READY, 1);
      CountOut(state, DB2_SEM_FINISHED_END, 1);
      break;
    case DB2_PACE_ENDING: DB2PaceEndEnd(state); break;
    default: break;
  }
  state->paced = 0;
  state->phase = DB2_PACE_ENDED;
}
