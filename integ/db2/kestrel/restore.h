// The restore: what it gathers for its plan, the parameter block of DB2's
// restore call, the call with its continue and terminate, container
// redirection from the instance's "Redirection" configuration, and the run
// of the plan with each database's outcome.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bar2/bar2.h"
#include "db2/db2api.h"
#include "kestrel/opts.h"
#include "kestrel/plan.h"
#include "kestrel/rollfwd.h"

// Restore types and caller actions of DB2's restore call as the agent sends them.
inline constexpr std::uint32_t kRestoreDatabase = 0;
inline constexpr std::uint32_t kRestoreTablespaces = 3;
inline constexpr std::uint32_t kRestoreIncrementalFlags = 0x110;
inline constexpr std::uint32_t kRestoreActionRestore = 0;
inline constexpr std::uint32_t kRestoreActionContinue = 1;
inline constexpr std::uint32_t kRestoreActionTerminate = 2;
inline constexpr std::uint32_t kRestoreActionNoInterrupt = 3;
inline constexpr std::uint32_t kRestoreActionStorDef = 100;

// The restore call's parameters of one partition. Plain values only, so a
// forked task runs on its own copy.
struct RstInfo {
  std::string pSourceDbAlias;
  std::string pTargetDbAlias;  // empty: restore into the source name
  std::uint32_t bufferSize = 0;
  std::uint32_t rollforwardMode = 0;
  std::uint32_t datalinkMode = 0;
  std::uint32_t RestoreType = kRestoreDatabase;
  std::uint32_t RestoreMode = 0;
  std::uint32_t callerAction = kRestoreActionNoInterrupt;
  std::uint32_t startAction = kRestoreActionNoInterrupt;  // the first call's, with "continue"
  char applicationId[33] = {};
  std::string timestamp;
  std::uint32_t numBuffers = 0;
  std::vector<std::string> tablespaces;  // with kRestoreTablespaces
  std::string library;
  std::string user, password;  // empty user: the process's own account
  std::vector<std::uint8_t> vendorOptions;
  std::uint32_t parallelism = 1;
  sqlca ca{};
  int node = 0;
};

// Fills the block for the planned partition of `db`: its image's timestamp
// and table spaces, parallelism from the image's objects, buffers, media,
// credentials and vendor options. 0, or -1 (block emptied) when a
// table-space name or the vendor options do not fit what DB2 takes.
int FillrstInfo(const DatabasePlan& db, const PlannedPartition& partition, RstInfo* info,
                const AgentOptions& options, const char* instance);
void FreeRstInfo(RstInfo* info);

// The restore of one partition (a TaskFn over an RstInfo): 0 when the final
// restore call succeeded (a warning that was continued counts as success),
// -1 when it failed or was terminated.
int DB2Restore(void* info);
// Continue (RestoreContinue) or terminate (RestoreAbort) a restore DB2 holds
// pending. 0, or -1 when DB2 answers with an error.
int RestoreContinue(RstInfo* info);
int RestoreAbort(RstInfo* info);

// One container redirection of the "Redirection" configuration.
struct Redirection {
  std::string oldName, newName;
};
inline constexpr std::size_t kRedirectionNameMax = 1022;
// The redirections of `database` from the configuration of `instance` on
// `host`. 0, or -1 when the configuration, its "Redirection" list or the
// database's sub-list is missing, or an entry does not fit.
int GetRedirectionArray(const char* host, const char* instance, const char* database,
                        std::vector<Redirection>* out);
// Redefines every container DB2 reports inaccessible whose name equals an
// entry's old name. 0, or the SQLCODE of the last failed redefinition (-1
// when a new name does not fit DB2's container field).
int RedirectTS(const std::vector<Redirection>& entries);

// What the restore plan decides from: the line, the sessions of each
// database its items name in the catalogue of `handle` for `host` and
// `from` (the instance backed up), and what DB2 and the configuration of
// `instance` say of each database restored into. `stop` is the line's
// converted stop time, or null.
PlanInput GatherRestoreInput(const AgentItems& items, const AgentOptions& options,
                             const StopTime* stop, BarContext* handle, const char* host,
                             const char* from, const char* instance);

// Traces the plan and reports its notes as warnings.
void ReportPlan(const RestorePlan& plan);

// What the run did with one database of the plan.
struct RestoreResult {
  std::vector<int> restored;  // partitions restored, in the plan's order
  std::vector<int> failed;    // partitions whose restore failed or did not start
  int rollForwardCode = 0;    // the failed roll-forward's code
  // The line asked for a roll-forward that its `eee` leaves to the
  // administrator: the database stays roll-forward pending.
  bool rollForwardLeft = false;
};

// Runs the plan and nothing else: of each database it does not refuse, each
// planned partition with its image and table spaces, the catalog partition
// first in the agent (its failure stops the rest) and the others in tasks;
// then the planned roll-forward, once every partition is restored. One
// result per database of the plan.
std::vector<RestoreResult> DB2RestoreDatabases(const RestorePlan& plan, const AgentOptions& options,
                                               const char* instance);

// The outcome line of one database: restored as planned, refused, or what
// failed.
std::string RestoreOutcomeText(const DatabasePlan& db, const RestoreResult& result);
// Reports each database's outcome line. The highest exit status a database
// gave (its refusal's, kExitPartitionFailed when its run failed, else 0),
// except that a refusal beside a database that was run gives
// kExitPartitionFailed: kExitRefused says that nothing was changed.
int ReportRestoreOutcome(const RestorePlan& plan, const std::vector<RestoreResult>& results);
