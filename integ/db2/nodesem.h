// Node semaphores: the agent's partition backups, their coordinators and the
// vendor sessions inside DB2 pace the start and the end of each object backup
// through one-semaphore System V sets found by install paths and the node.
//
// Who creates what:
//   the agent, per database:      GlobalLock (1) and sem_dev (0, then the
//                                 device count), deleted after all partitions;
//   the partition task, per node: the five node sets (0), before it forks the
//                                 coordinator, and deletes them once DB2's
//                                 backup call returned;
//   the coordinator:              paces with the ids the task hands it and
//                                 deletes the node's five when it ends.
// Permits that travel between processes (sem_dev and the node sets) are taken
// and given without undo; only GlobalLock, taken and given by the same
// coordinator, uses undo, so a coordinator that dies holding it frees it.
//
// Two backups on one host (two databases, or two instances of one install)
// meet on the same keys. A set of our own beside them, keyed on the
// agent's path with id 1, says who holds what, through counts made with
// undo, so a run that dies lets go of its holds by itself: the runs that
// hold GlobalLock and sem_dev (the first makes them, later ones join them,
// the last one to leave deletes them), and for each node key the one
// partition backup that holds the node's five sets. Their counts are the
// handshake between one coordinator and its own sessions, so a partition
// whose node another live backup holds is backed up at once without pacing
// (and takes no device). A process acts only on the set ids it made or
// opened while its run held them; it never looks a set up by its key again
// once the hold is gone, and the partition task gives the node back only
// after its coordinator ended or was stopped. Sets that nobody holds were
// left by a run that died: the next run that needs them deletes them and
// makes them new, and a coordinator whose task died deletes its own. A
// deletion the holds keep from happening (their guard stays taken) is traced
// with its reason, and the sets are then left to the next run in the same
// way.
//
// No wait of one partition's processes may hold another partition up for
// ever: a coordinator keeps GlobalLock at most DB2PaceTimeout() seconds for
// one phase and waits at most twice that to get it; then it stops pacing its
// node (the node's sets go, its sessions go on unpaced). A session waits for
// its permit as long as a live coordinator may take to give it (its wait for
// GlobalLock; for the end, the rest of its start phase too) and a margin;
// then its coordinator is taken for dead and the session fails. Waits that
// hold nothing another partition needs (for the node's sessions to arrive,
// for the data to flow) are not bounded: they end with the backup call,
// when the partition task deletes the node's sets, or with the partition
// task itself when it dies before it could.
//
// A session joins the handshake of the one hold its backup's vendor options
// name: the node, the holding process with its start time, and a random
// token the hold keeps. Another run, a later process with the same pid and
// a later hold of the same process differ in one of them.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The five sets of a node, in the order the coordinator uses them.
enum Db2NodeSem : int {
  DB2_SEM_LIB_READY = 0,       // sessions ready to start (or end) their object
  DB2_SEM_START_CAN = 1,       // permits to start the object
  DB2_SEM_FINISHED_START = 2,  // sessions that started their object
  DB2_SEM_END_CAN = 3,         // permits to end the object
  DB2_SEM_FINISHED_END = 4,    // sessions that ended their object
  DB2_NODE_SEM_COUNT = 5,
};
// The ids of a node's five sets, in that order; -1 for one that is not there.
using Db2NodeSets = std::array<int, DB2_NODE_SEM_COUNT>;
inline constexpr Db2NodeSets kDb2NoNodeSets = {-1, -1, -1, -1, -1};

// Key paths under the install root (the path must exist for a key).
std::string DB2NodeSemPath(Db2NodeSem which);
std::string DB2GlobalLockPath();  // <lbin>/kestrel, id 0
std::string DB2DeviceSemPath();   // <lbin>/plover, id 0

// The setting that bounds the waits of the pacing, in seconds (1 to 86400).
inline constexpr char kDb2PaceTimeoutVariable[] = "VEKDB2PACETIMEOUT";
inline constexpr int kDb2PaceTimeoutDefault = 3600;
// The longest a coordinator holds GlobalLock for one phase, in seconds: the
// setting, or its default when unset or out of range.
int DB2PaceTimeout();

// CmnSemCreate and CmnSemOpen: the set of (path, id); -1 on failure.
int DB2SemCreate(const char* path, int id, int value, int flags);
int DB2SemOpen(const char* path, int id);

// ---- agent side, per database
struct Db2GlobalSems {
  int globalLock = -1;
  int device = -1;
  pid_t holder = 0;  // the process whose hold DB2GlobalSemsCreate took
};
// Takes a hold of GlobalLock and sem_dev: makes them (1 and 0) when no live
// run holds them, else joins them as they are; then releases `devices` (1
// or more) into sem_dev. 0; -1 when they could not be set up (no hold then).
int DB2GlobalSemsCreate(Db2GlobalSems* sems, int devices);
// Gives up the hold (the last holder deletes both sets) and marks them
// invalid; sets opened without a hold are only marked.
void DB2GlobalSemsDelete(Db2GlobalSems* sems);
// Why a run has no GlobalLock and sem_dev, for a report: the key path that
// is missing, or else that they could not be set up.
std::string DB2GlobalSemsProblem();
// The report of partition `node` of `database` backed up without pacing,
// `cause` saying why (DB2GlobalSemsProblem, DB2NodeSemsCreate's `why`).
std::string DB2UnpacedText(int node, const std::string& database, const std::string& cause);
// Takes one device from sem_dev without undo (a coordinator gives it
// back), waiting at most `timeoutMs`: 0 taken, -2 none came free in time,
// -1 the set is gone (run unpaced).
int DB2DeviceWait(const Db2GlobalSems* sems, unsigned timeoutMs);
// Gives `n` devices back to sem_dev at once (0 gives none). 0; -1 when the
// set is gone.
int DB2DeviceRelease(const Db2GlobalSems* sems, int n);
// Raises the free devices to at least `free`, for devices whose holders
// ended without giving them back. The number added; -1 when the set is gone.
int DB2DeviceTopUp(const Db2GlobalSems* sems, int free);

// ---- partition task and coordinator
// What the coordinator and SemaphoreDelete are given: the node, the
// number of DB2 sessions of its backup (1 to 32767), the partition task
// that forks the coordinator (0: the coordinator's parent when it starts,
// which a task that dies at once may no longer be), the database, for
// reports (may be null; must outlive the coordinator's start), the run's
// GlobalLock and sem_dev, and the node's sets DB2NodeSemsCreate made. The
// coordinator acts on these ids only.
struct BackupCoordinatorArg {
  int node;
  int sessions;
  pid_t task = 0;
  const char* database = nullptr;
  int globalLock = -1;
  int device = -1;
  Db2NodeSets sets = kDb2NoNodeSets;
};
// Takes the hold of `arg`'s node for this process, with a new token, unless
// another live backup holds it (that one is not waited for) and makes the
// node's five sets new with value 0, their ids in arg->sets. 0; -1 when they
// could not be set up, with the cause in `why` (when given): the node
// another backup holds (DB2NodeHeldText), no start time or token for the
// hold, a missing key path, a failed set (nothing is held then).
int DB2NodeSemsCreate(BackupCoordinatorArg* arg, std::string* why = nullptr);
// Gives back this process's hold of the node: once its sets are deleted and
// its coordinator ended or was stopped. Nothing without a hold.
void DB2NodeSemsRelease(int node);
// Whether a live backup holds the node's sets now.
bool DB2NodeHeld(int node);
// Why a partition goes without pacing while another backup holds its node.
std::string DB2NodeHeldText(int node);
// Whether nodes `a` and `b` find their sets by the same keys (ftok keeps the
// low 8 bits of the id: nodes 256 apart share them).
bool DB2NodesShareKeys(int a, int b);
// Why a partition goes without pacing while partition `paced` of the same
// backup, which shares its keys, is paced.
std::string DB2NodeSharedText(int paced);
// The coordinator task ("BackupCoordinator"): `arg` is a
// BackupCoordinatorArg. Lets the node's sessions start together, then end
// together, each phase under GlobalLock, gives the device back to sem_dev and
// deletes the node's sets. When a node set is gone (the backup already ended)
// it stops pacing, frees GlobalLock if it held it and gives the device back;
// when its sessions or GlobalLock keep it waiting past its bound it does the
// same and reports that the node goes on unpaced; without the global sets
// it reports that the backup runs unpaced. Returns 0.
int BackupCoordinator(void* arg);
// Deletes the node's sets of the BackupCoordinatorArg `arg` (those that
// still exist) and marks them gone; a coordinator waiting on one of them
// fails out of the wait. Returns 0.
int SemaphoreDelete(void* arg);

// ---- the backup's word to its sessions
// The variable of a backup's vendor options that names the hold of the
// partition's node its sessions join.
inline constexpr char kDb2PaceHolderVariable[] = "VEKDB2PACEHOLDER";
// A hold of a node: the node, the holding process, its start time (clock
// ticks after boot, as /proc/<pid>/stat gives it) and the token the hold
// keeps (60 random bits).
struct Db2PaceHolderId {
  int node = 0;
  pid_t pid = 0;  // 0: no hold (the partition goes without pacing); -1: none named
  std::uint64_t start = 0;
  std::uint64_t token = 0;
  bool operator==(const Db2PaceHolderId&) const = default;
};
// The variables line naming `holder`,
// "VEKDB2PACEHOLDER=<node>:<pid>:<start>:<token>" with 5, 10 and 20 decimal
// and 15 lowercase hex digits: of one width for every hold, so that the
// agent writes it with Db2PaceHolderId{} and the partition task puts its hold
// in. Node, pid, start and token must fit their digits.
std::string DB2PaceHolderLine(const Db2PaceHolderId& holder);
// The hold a variables text ("NAME=value" lines) names in its holder line:
// pid -1 when it has no such line (a backup the agent did not start); pid 0
// when the line names no hold, is not of DB2PaceHolderLine's form (an older
// form included) or is one of several (traced). Only a pid above 0 may join.
Db2PaceHolderId DB2PaceHolder(std::string_view variables);
// This process's hold of `node`, which DB2NodeSemsCreate took; pid 0 when
// it holds none.
Db2PaceHolderId DB2NodeHolder(int node);
// Names `holder` in the holder line of a vendor-options record's variables,
// in place: the line keeps its width, the record its size and the variables
// field its closing NUL. A record whose variables hold no such line, or
// several, or one of another width, is left as it is (its sessions go
// unpaced).
void DB2NamePaceHolder(std::vector<std::uint8_t>* record, const Db2PaceHolderId& holder);

// ---- vendor session side
enum Db2PacePhase : int {
  DB2_PACE_NONE = 0,      // no handshake yet
  DB2_PACE_STARTING = 1,  // start permit taken, object start under way
  DB2_PACE_STARTED = 2,   // start handshake done
  DB2_PACE_ENDING = 3,    // end permit taken, object end under way
  DB2_PACE_ENDED = 4,     // both handshakes done
};
// One per session; set `node` and `holder` before the first call. The
// node's sets are looked up once, at the session's first handshake step,
// and only those ids are used after.
struct Db2PaceState {
  int node = 0;
  // DB2PaceHolder of the session's vendor options; paced only while that
  // hold of this very node is there.
  Db2PaceHolderId holder = {0, -1};
  int phase = DB2_PACE_NONE;
  int paced = 0;  // 1 while the current phase runs under the coordinator
  bool opened = false;
  Db2NodeSets sets = kDb2NoNodeSets;
};
// Announces readiness and waits for the permit to start the object. 1 paced;
// 0 unpaced (the sets are missing or vanished in the wait); -1 when no permit
// came in time (reported): the session must fail, and still counts itself
// as started with DB2PaceStartEnd.
int DB2PaceStartBegin(Db2PaceState* state);
// After the object start, succeeded or not: counts this session as started.
void DB2PaceStartEnd(Db2PaceState* state);
// The same two steps for the end of the object; after -1 the object must
// end in failure.
int DB2PaceEndBegin(Db2PaceState* state);
void DB2PaceEndEnd(Db2PaceState* state);
// A session that gives up (before its start handshake, or after a failed
// object start) counts itself out of whatever handshake steps it has not
// made, without waiting, so its node's coordinator and sessions go on.
void DB2PaceWithdraw(Db2PaceState* state);
