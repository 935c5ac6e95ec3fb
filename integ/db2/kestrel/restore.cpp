// The restore: what it gathers for its plan, DB2's restore call for one
// partition with its continue, terminate and container redirection, and the
// run of the plan with each database's outcome.
#include "kestrel/restore.h"

#include <signal.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "barutil/bp.h"
#include "barutil/buconfig.h"
#include "cmn/cmninit.h"
#include "cmn/dbg.h"
#include "cmn/erh.h"
#include "cmn/nlspack.h"
#include "cmn/paths.h"
#include "cmn/user.h"
#include "db2/db2common.h"
#include "db2/db2conn.h"
#include "db2/db2msg.h"
#include "db2/owned.h"
#include "db2/vendoropts.h"
#include "kestrel/backup.h"
#include "kestrel/datatree.h"
#include "kestrel/rollfwd.h"
#include "kestrel/sessions.h"
#include "task/task.h"

TARN_RCSID("integ/db2/kestrel/restore.cpp");

namespace {

constexpr int kTrace = 20;
constexpr int kBufferTrace = 6;
constexpr char kDb2Label[] = "DB2";
constexpr int kReportMajor = 1;
constexpr std::uint32_t kDefaultBufferSize = 1024;
constexpr std::size_t kContainerNameMax = 255;
constexpr int kContainersInaccessible = 15021;
// DB2 found no image to restore: it restored nothing.
constexpr int kSqlRestoreNoImage = -2542;
constexpr int kSqlRestoreHeapTooSmall = -2073;
constexpr int kSqlRedirect = 1277;

const char* OrNull(const std::string& text) {
  return text.empty() ? nullptr : text.c_str();
}

// A decimal setting within [1, max]: true and the value; false when unset or
// not such a number (the default then applies).
bool ReadSetting(const char* name, int max, int* out) {
  const char* text = std::getenv(name);
  if (text == nullptr) return false;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > max) return false;
  *out = static_cast<int>(value);
  return true;
}

void ReportText(const char* function, const std::string& text) {
  ErhFullReport(function, kErhMajor, text.c_str());
}

void TraceBlock(const char* fn, const RstInfo& info) {
  DbgPlain(kTrace,
           "[%s] sqlurestore is calling with following parameters:\npSourceDbAlias    = "
           "%s\npTargetDbAlias    = %s\nBufferSize        = %u\nRollforward mode  = %u\nDatalink "
           "mode     = %u\nRestoreType       = %u\nRestoreMode       = %u\nCallerAction      = "
           "%u\nNumBuffers        = %u\nVendorOptionsSize = %zu\nParallelism       = "
           "%u\nTimestamp         = %s",
           fn, info.pSourceDbAlias.c_str(), info.pTargetDbAlias.c_str(), info.bufferSize,
           info.rollforwardMode, info.datalinkMode, info.RestoreType, info.RestoreMode,
           info.callerAction, info.numBuffers, info.vendorOptions.size(), info.parallelism,
           info.timestamp.c_str());
}

// One call of DB2's restore with the block's values; `action` and the
// restore type, target and timestamp as the call needs them.
void CallRestore(RstInfo* info, std::uint32_t action) {
  const bool first = action != kRestoreActionContinue;
  VendorMedia vm(info->library, info->parallelism, info->tablespaces);
  sqlu_media_list& media = vm.media;
  sqlu_tablespace_bkrst_list& list = vm.list;
  const bool tablespaces = (info->RestoreType & 0xF) == kRestoreTablespaces;
  info->ca = sqlca{};
  sqlurestore(info->pSourceDbAlias.c_str(), first ? OrNull(info->pTargetDbAlias) : nullptr,
              info->bufferSize, info->rollforwardMode, info->datalinkMode,
              first ? info->RestoreType : kRestoreDatabase, info->RestoreMode, action,
              info->applicationId, first ? info->timestamp.c_str() : nullptr, nullptr,
              info->numBuffers, nullptr, first && tablespaces ? &list : nullptr, &media,
              OrNull(info->user), OrNull(info->user) != nullptr ? info->password.c_str() : nullptr,
              nullptr, static_cast<std::uint32_t>(info->vendorOptions.size()),
              info->vendorOptions.empty() ? nullptr : info->vendorOptions.data(), info->parallelism,
              nullptr, nullptr, nullptr, &info->ca);
}

// Continue or terminate: 0, or -1 when DB2 answers with an error.
int FollowUp(RstInfo* info, std::uint32_t action, const char* fn) {
  RstInfo shown = *info;
  shown.callerAction = action;
  TraceBlock(fn, shown);
  ErhFullReportPacked(
      fn, kReportInfo,
      NlsPackMessage(kDb2MsgSet, kDb2MsgRestoreStarted, info->pSourceDbAlias.c_str(), info->node));
  CallRestore(info, action);
  VEKSqlInfoPrint("restoring the database", &info->ca, __LINE__, rcsId);
  if (info->ca.sqlcode < 0) return -1;
  if (action == kRestoreActionTerminate)
    ReportText(fn, "The restore of database " + info->pSourceDbAlias + ", partition " +
                       std::to_string(info->node) + " was aborted.");
  else
    ErhFullReportPacked(
        fn, kReportInfo,
        NlsPackMessage(kDb2MsgSet, kDb2MsgRestoreDone, info->pSourceDbAlias.c_str(), info->node));
  DbgPlain(kTrace,
           action == kRestoreActionContinue
               ? "[%s] Restore of database %s is completed successfully"
               : "[%s]  Restore of database %s is completed successfully",
           fn, info->pSourceDbAlias.c_str());
  DbgPlain(kTrace, "[%s] ApplicationID = %.*s ", fn, static_cast<int>(sizeof info->applicationId),
           info->applicationId);
  if (action == kRestoreActionContinue)
    DbgPlain(kTrace, "[%s] Return code = %d", fn, info->ca.sqlcode);
  return 0;
}

bool IsNameWarning(int sqlcode) {
  return (sqlcode >= 2523 && sqlcode <= 2529) || sqlcode == 2539;
}

}  // namespace

void FreeRstInfo(RstInfo* info) {
  *info = RstInfo{};
}

int FillrstInfo(const DatabasePlan& db, const PlannedPartition& partition, RstInfo* info,
                const AgentOptions& options, const char* instance) {
  static const char kFn[] = "FillrstInfo";
  FreeRstInfo(info);
  info->node = partition.node;
  info->RestoreMode = !db.whole ? static_cast<std::uint32_t>(db.online) : 0;
  info->pSourceDbAlias = db.name;
  const std::string own = instance != nullptr ? instance : "";
  info->parallelism = static_cast<std::uint32_t>(std::max(partition.objects, 1));
  DbgPlain(kTrace, "nObjects:%d parallelism=%u", partition.objects, info->parallelism);
  if (!own.empty()) {
    Db2HeapText user, password;
    GetUserAndPass(own.c_str(), &user.p, &password.p);
    if (user.p != nullptr && password.p != nullptr) {
      info->user = user.p;
      info->password = password.p;
    }
  }
  info->pTargetDbAlias = db.newName;
  int size = 0;
  if (ReadSetting("DB2_BUFFER_SIZE", kBufferSizeMax, &size)) {
    info->bufferSize = static_cast<std::uint32_t>(size);
    DbgPlain(kBufferTrace, "[%s] The size of DB2 buffers is %d", kFn, size);
  } else {
    info->bufferSize = kDefaultBufferSize;
    DbgPlain(kBufferTrace, "[%s], DB2_BUFFER_SIZE is not set. Using default value =1024", kFn);
  }
  info->RestoreType = !db.whole ? kRestoreTablespaces : kRestoreDatabase;
  if (partition.backupType != 0) info->RestoreType |= kRestoreIncrementalFlags;
  info->callerAction = kRestoreActionNoInterrupt;
  if (!db.newName.empty() || !options.fromInstance.empty())
    info->callerAction = kRestoreActionStorDef;
  info->startAction = info->callerAction;
  if (options.continueFlag != 0) info->callerAction = kRestoreActionContinue;
  info->timestamp = partition.timestamp;
  int buffers = 0;
  if (ReadSetting("NUM_DB2_BUFFERS", kNumBuffersMax, &buffers)) {
    DbgPlain(kBufferTrace, "[%s] tmp=%s", kFn, std::getenv("NUM_DB2_BUFFERS"));
    DbgPlain(kBufferTrace, "[%s] The number of DB2 buffers is %d", kFn, buffers);
  } else {
    buffers = static_cast<int>(info->parallelism) * 2;
    DbgPlain(kBufferTrace, "[%s], NUM_DB2_BUFFERS is not set. Using default value =%d", kFn,
             buffers);
  }
  info->numBuffers = static_cast<std::uint32_t>(buffers);
  if (!db.whole) {
    for (const std::string& name : partition.tablespaces) {
      if (name.size() > kTablespaceEntryMax) {
        ReportText(kFn, "Table space " + name + " has a name longer than " +
                            std::to_string(kTablespaceEntryMax) + " characters.");
        FreeRstInfo(info);
        return -1;
      }
      info->tablespaces.push_back(name);
    }
  }
  info->library = std::string(cmnFenLib) + "/" + kVendorLibraryName;

  VendorOptions record;
  record.barlist = AgentEnv("VEKBARLIST");
  if (record.barlist.empty()) DbgPlain(kDbgAlways, "[%s] Variable VEKBARLIST is missed", kFn);
  const std::string opts = VendorOptionsOpts(options);
  if (const std::string why = VendorOptionsValuesProblem(record.barlist, opts); !why.empty()) {
    ReportText(kFn, "Database " + db.name + " is not restored: " + why + ".");
    FreeRstInfo(info);
    return -1;
  }
  record.variables = VendorOptionsVariables(record.barlist, opts);
  record.restoreHost = options.fromHost;
  record.restoreInstance = options.fromInstance;
  if (VendorOptionsWrite(record, &info->vendorOptions) != 0) {
    ReportText(kFn, "The options for the restore of database " + db.name +
                        " are longer than DB2 can carry.");
    FreeRstInfo(info);
    return -1;
  }
  return 0;
}

namespace {

// Whether the containers of the partition restored into are there; what DB2
// says is reported, and the restore goes on either way.
void TestContainers(const RstInfo& info, const std::string& instance) {
  static const char kFn[] = "DB2Restore";
  const std::string& into =
      !info.pTargetDbAlias.empty() ? info.pTargetDbAlias : info.pSourceDbAlias;
  int inaccessible = 0;
  const int test = TestContainersOnNode(into.c_str(), info.node, instance.c_str(), &inaccessible);
  if (test == kContainersInaccessible) {
    DbgPlain(kTrace, "[%s] %d Containers are not accessible they may need re-creation", kFn,
             inaccessible);
    ErhFullReportPacked(kFn, kReportInfo,
                        NlsPackMessage(kDb2MsgSet, kDb2MsgContainersInaccessible));
  } else if (test != 0) {
    DbgPlain(kTrace, "[%s] TestContainersOnNode() failed not able to get table space information ",
             kFn);
  }
}

// A restore DB2 holds pending after a warning: continued after a name
// warning, continued once the containers are redirected or else
// terminated. 0, or -1 when it was not continued to its end.
int AnswerWarning(RstInfo* info, const std::string& instance, int sqlcode) {
  static const char kFn[] = "DB2Restore";
  if (IsNameWarning(sqlcode)) {
    DbgPlain(kTrace,
             "[%s] Return code is warning for match/not match of database alias/name/seed, "
             "continuing.",
             kFn);
    return RestoreContinue(info);
  }
  if (sqlcode != kSqlRedirect) return 0;
  ErhFullReportPacked(kFn, kReportInfo, NlsPackMessage(kDb2MsgSet, kDb2MsgRedirectNeeded));
  std::vector<Redirection> entries;
  if (GetRedirectionArray(cmnHostname, instance.c_str(), info->pSourceDbAlias.c_str(), &entries) ==
          0 &&
      RedirectTS(entries) == 0) {
    ErhFullReportPacked(kFn, kReportInfo,
                        NlsPackMessage(kDb2MsgSet, kDb2MsgRedirected, instance.c_str(),
                                       info->pSourceDbAlias.c_str()));
    return RestoreContinue(info);
  }
  ErhFullReportPacked(kFn, kReportMajor, NlsPackMessage(kDb2MsgSet, kDb2MsgRedirectFailed));
  DbgPlain(kDbgAlways, "[%s] Can't continue restore. Restore aborted", kFn);
  RestoreAbort(info);
  return -1;
}

}  // namespace

int RestoreContinue(RstInfo* info) {
  return FollowUp(info, kRestoreActionContinue, "RestoreContinue");
}

int RestoreAbort(RstInfo* info) {
  return FollowUp(info, kRestoreActionTerminate, "RestoreAbort");
}

int DB2Restore(void* argument) {
  static const char kFn[] = "DB2Restore";
  auto* info = static_cast<RstInfo*>(argument);
  DB2StartForkedTask(nullptr);
  if (info == nullptr || info->pSourceDbAlias.empty()) return -1;
  const std::string instance = AgentEnv("DB2INSTANCE");
  TraceBlock(kFn, *info);
  ErhFullReportPacked(
      kFn, kReportInfo,
      NlsPackMessage(kDb2MsgSet, kDb2MsgRestoreStarted, info->pSourceDbAlias.c_str(), info->node));
  TestContainers(*info, instance);

  void* context = nullptr;
  sqlca ctxCa{};
  if (sqleBeginCtx(&context, 0, nullptr, &ctxCa) != 0 || ctxCa.sqlcode < 0)
    DbgPlain(kDbgAlways, "[%s] Creation of context failed", kFn);
  struct EndContext {
    void** context;
    ~EndContext() {
      sqlca ca{};
      sqleEndCtx(context, 0, nullptr, &ca);
    }
  } endContext{&context};
  if (AttachToNode(info->node, instance.c_str()) != 0) {
    ReportText(kFn, "Partition " + std::to_string(info->node) + " of database " +
                        info->pSourceDbAlias + " could not be attached; it is not restored.");
    return -1;
  }
  // Whatever the call's action, the first call starts a restore, with the
  // action it would have had without "continue".
  const std::uint32_t action =
      info->callerAction == kRestoreActionContinue ? info->startAction : info->callerAction;
  CallRestore(info, action);
  VEKSqlInfoPrint("restoring the database", &info->ca, __LINE__, rcsId);
  const int sqlcode = info->ca.sqlcode;
  if (sqlcode < 0) {
    if (sqlcode == kSqlRestoreHeapTooSmall) {
      ReportUtilHeap(kFn, sqlcode, info->numBuffers, info->bufferSize);
    }
    // The plan asks only for partitions with an image: DB2 not finding it
    // leaves the partition as it was.
    if (sqlcode == kSqlRestoreNoImage)
      ReportText(kFn, "DB2 found no image " + info->timestamp + " of database " +
                          info->pSourceDbAlias + ", partition " + std::to_string(info->node) +
                          "; nothing of it was restored.");
    return -1;
  }
  // A restore that waits for its containers is not done: the continue reports it.
  if (sqlcode != kSqlRedirect)
    ErhFullReportPacked(
        kFn, kReportInfo,
        NlsPackMessage(kDb2MsgSet, kDb2MsgRestoreDone, info->pSourceDbAlias.c_str(), info->node));
  DbgPlain(kTrace, "[%s]  Restore of database %s is completed successfully", kFn,
           info->pSourceDbAlias.c_str());
  DbgPlain(kTrace, "[%s] ApplicationID = %.*s ", kFn, static_cast<int>(sizeof info->applicationId),
           info->applicationId);
  DbgPlain(kTrace, "[%s] Return code = %d", kFn, sqlcode);
  const int result = AnswerWarning(info, instance, sqlcode);
  // The continue or the terminate can still find the utility heap too small.
  if (info->ca.sqlcode == kSqlRestoreHeapTooSmall)
    ReportUtilHeap(kFn, info->ca.sqlcode, info->numBuffers, info->bufferSize);
  return result;
}

int GetRedirectionArray(const char* host, const char* instance, const char* database,
                        std::vector<Redirection>* out) {
  static const char kFn[] = "GetRedirectionArray";
  out->clear();
  Db2HeapText cellServer;
  if (const int rc = CliReadCSHost(&cellServer.p); rc != 0) {
    DbgPlain(kDbgAlways, "[%s] CliReadCSHost failed with error %d", kFn, rc);
    return -1;
  }
  Db2List config;
  if (BU_GetConfig(cellServer.p, host, kDb2Label, instance, &config.v) != 0) {
    DbgPlain(kDbgAlways, "[%s] Getting configuration for instance %s failed", kFn, instance);
    ErhClearError();
    return -1;
  }
  CmnVar* redirection = nullptr;
  if (BP_GetListByName(config.v, "Redirection", &redirection) != kBpOk) {
    DbgPlain(kDbgAlways, "[%s] Can not get redirection sublist  from the configuration", kFn);
    return -1;
  }
  CmnVar* list = nullptr;
  if (BP_GetListByName(*redirection, database, &list) != kBpOk) {
    DbgPlain(kDbgAlways, "[%s] Can not get %s  sublist  from the configuration", kFn, database);
    return -1;
  }
  const int entries = CmnVarLength(*list);
  for (int i = 0; i < entries; ++i) {
    const char* oldName = CmnVarKey(*list, i);
    const char* newName = nullptr;
    if (oldName == nullptr || BP_GetStrAt(*list, i, &newName) != kBpOk || newName == nullptr)
      continue;
    if (std::strlen(oldName) > kRedirectionNameMax || std::strlen(newName) > kRedirectionNameMax) {
      ReportText(kFn, std::string("A container redirection of database ") + database +
                          " names a container longer than " + std::to_string(kRedirectionNameMax) +
                          " characters.");
      out->clear();
      return -1;
    }
    out->push_back({oldName, newName});
    DbgPlain(kTrace, "[%s] Redirection structure is added", kFn);
    DbgPlain(kTrace, "Old container name =%s\n new container name = %s", oldName, newName);
  }
  return 0;
}

int RedirectTS(const std::vector<Redirection>& entries) {
  static const char kFn[] = "RedirectTS";
  sqlca ca{};
  std::uint32_t count = 0;
  SQLB_TBSPQRY_DATA** spaces = nullptr;
  sqlbmtsq(&ca, &count, &spaces, SQLB_RESERVED1, SQLB_RESERVED2);
  VEKSqlInfoPrint("tablespaces -- get", &ca, __LINE__, rcsId);
  if (ca.sqlcode < 0) return ca.sqlcode;
  int result = 0;
  DbgPlain(kTrace, "[%s] Starting containers redirection", kFn);
  for (std::uint32_t t = 0; t < count && spaces != nullptr; ++t) {
    if (spaces[t] == nullptr) continue;
    const std::uint32_t id = spaces[t]->id;
    std::uint32_t n = 0;
    SQLB_TBSCONTQRY_DATA* containers = nullptr;
    sqlbtcq(&ca, id, &n, &containers);
    VEKSqlInfoPrint("tablespace containers -- get", &ca, __LINE__, rcsId);
    if (ca.sqlcode < 0 || containers == nullptr) {
      result = ca.sqlcode < 0 ? ca.sqlcode : -1;
      continue;
    }
    bool fits = true;
    for (std::uint32_t c = 0; c < n; ++c) {
      SQLB_TBSCONTQRY_DATA& container = containers[c];
      if (container.ok != 0) continue;
      const std::string name(
          container.name,
          strnlen(container.name, std::min<std::size_t>(container.nameLen, sizeof container.name)));
      DbgPlain(kTrace, "[%s] Looking for redirection for container %s", kFn, name.c_str());
      // An exact match wins; only without one a name that differs in case.
      auto entry = std::find_if(entries.begin(), entries.end(),
                                [&](const Redirection& r) { return r.oldName == name; });
      if (entry == entries.end())
        entry = std::find_if(entries.begin(), entries.end(), [&](const Redirection& r) {
          return strcasecmp(r.oldName.c_str(), name.c_str()) == 0;
        });
      if (entry == entries.end()) {
        DbgPlain(kDbgAlways, "[%s] Container %s was not redefined. Possible error!!!", kFn,
                 name.c_str());
        continue;
      }
      if (entry->newName.size() > kContainerNameMax) {
        ReportText(kFn, "The new name of container " + name + " is longer than " +
                            std::to_string(kContainerNameMax) + " characters.");
        fits = false;
        continue;
      }
      std::memset(container.name, 0, sizeof container.name);
      std::memcpy(container.name, entry->newName.data(), entry->newName.size());
      container.nameLen = static_cast<std::uint32_t>(entry->newName.size());
      DbgPlain(kTrace, "[%s] Container %s is redirected to %s", kFn, name.c_str(),
               entry->newName.c_str());
      ErhFullReportPacked(kFn, kReportInfo,
                          NlsPackMessage(kDb2MsgSet, kDb2MsgContainerRedirected, name.c_str(),
                                         entry->newName.c_str()));
    }
    if (!fits) {
      result = -1;
    } else {
      sqlbstsc(&ca, 1, id, n, containers);
      if (ca.sqlcode < 0) {
        DbgPlain(kDbgAlways, "[%s] Redirection for tablespace %u failed!", kFn, id);
        VEKSqlInfoPrint("tablespace containers -- redefine", &ca, __LINE__, rcsId);
        result = ca.sqlcode;
      }
    }
    sqlca freeCa{};
    sqlefmem_api(&freeCa, containers);
  }
  if (spaces != nullptr) {
    sqlca freeCa{};
    sqlefmem_api(&freeCa, spaces);
  }
  return result;
}

namespace {

constexpr char kLoopFn[] = "DB2RestoreDatabases";

void ReportPartition(const DatabasePlan& db, int node, const char* what) {
  ReportText(kLoopFn, "The restore of database " + db.name + " on partition " +
                          std::to_string(node) + " " + what + ".");
}

// Points DB2 at the partition and fills its block. 0, or -1.
int Prepare(const DatabasePlan& db, const PlannedPartition& partition, const AgentOptions& options,
            const char* instance, RstInfo* info) {
  if (AttachToNode(partition.node, instance) != 0) return -1;
  return FillrstInfo(db, partition, info, options, instance);
}

// The planned partitions from `first` on, each in a task of its own.
void RestoreInTasks(std::size_t number, const DatabasePlan& db, std::size_t first,
                    const AgentOptions& options, const char* instance, RestoreResult* result) {
  const std::size_t remaining = db.partitions.size() - first;
  if (remaining == 0) return;
  std::vector<Task> tasks(remaining);
  std::vector<bool> started(remaining, false);
  for (Task& task : tasks) TaskInit(&task);
  for (std::size_t i = 0; i < remaining; ++i) {
    const PlannedPartition& partition = db.partitions[first + i];
    DbgPlain(kTrace, "[%s] databases[%zu].node_number=%d", kLoopFn, number, partition.node);
    RstInfo info;
    std::fflush(stdout);
    if (Prepare(db, partition, options, instance, &info) != 0 ||
        TaskRun(&tasks[i], DB2Restore, &info, "DB2Restore") != 0) {
      ReportPartition(db, partition.node, "could not be started");
      result->failed.push_back(partition.node);
      continue;
    }
    started[i] = true;
  }
  // A task whose end the wait did not see keeps TASK_STATUS_NOT_ENDED: failed.
  if (TaskPoolWaitAll(tasks.data(), static_cast<int>(tasks.size()), WAIT_ALL) < 0)
    DbgPlain(kDbgAlways, "[%s] The wait for the partition tasks of %s failed", kLoopFn,
             db.name.c_str());
  for (std::size_t i = 0; i < remaining; ++i) {
    if (!started[i]) continue;
    const int node = db.partitions[first + i].node;
    if (tasks[i].status == TASK_STATUS_OK) {
      result->restored.push_back(node);
    } else {
      ReportPartition(db, node, "failed");
      result->failed.push_back(node);
    }
  }
}

// One database as planned: the catalog partition in the agent, the others
// in tasks, then the roll-forward.
RestoreResult RestoreDatabase(std::size_t number, const DatabasePlan& db,
                              const AgentOptions& options, const char* instance) {
  RestoreResult result;
  std::size_t first = 0;
  if (db.catalogFirst) {
    first = 1;
    const PlannedPartition& catalog = db.partitions.front();
    RstInfo info;
    if (Prepare(db, catalog, options, instance, &info) != 0 || DB2Restore(&info) != 0) {
      ReportPartition(db, catalog.node, "failed");
      result.failed.push_back(catalog.node);
      return result;
    }
    result.restored.push_back(catalog.node);
  }
  RestoreInTasks(number, db, first, options, instance, &result);
  // A roll-forward over a partition whose restore failed would run on
  // whatever that partition holds now.
  if (db.rollForward && result.failed.empty()) {
    DbgPlain(kTrace, "[%s] Restore is proceding with rollforward", kLoopFn);
    result.rollForwardCode = RollForwardDatabase(db, options, instance);
  } else {
    DbgPlain(kTrace, "[%s] Restore is proceding without rollforward", kLoopFn);
  }
  result.rollForwardLeft = options.rollForward > 0 && options.partitioned != 0;
  return result;
}

// "Database D failed: ..." of a run that did not do all of its plan.
std::string FailureText(const DatabasePlan& db, const RestoreResult& result) {
  std::string text = "Database " + db.name + " failed: ";
  if (!result.failed.empty())
    text += "the restore of " + PartitionsText(result.failed) + " failed";
  else
    text += "its roll-forward failed (SQLCODE " + std::to_string(result.rollForwardCode) + ")";
  if (!result.restored.empty())
    text += "; " + PartitionsText(result.restored) +
            (result.restored.size() == 1 ? " was" : " were") + " overwritten from session " +
            db.session;
  else if (db.catalogFirst && db.partitions.size() > 1)
    text += "; its other partitions were left as they were";
  if (db.rollForward && !result.failed.empty()) text += ", and it is not rolled forward";
  return text + ".";
}

int ExitCode(const DatabasePlan& db, const RestoreResult& result) {
  if (!db.refusal.empty()) return db.exitCode;
  return result.failed.empty() && result.rollForwardCode == 0 ? 0 : kExitPartitionFailed;
}

}  // namespace

PlanInput GatherRestoreInput(const AgentItems& items, const AgentOptions& options,
                             const StopTime* stop, BarContext* handle, const char* host,
                             const char* from, const char* instance) {
  PlanInput input;
  input.items = items;
  input.rollForward = options.rollForward;
  input.partitioned = options.partitioned != 0;
  input.stopTime = options.stopTime;
  if (stop != nullptr) {
    input.stopUtc = stop->utc;
    input.stopInstant = stop->instant;
  }
  input.host = cmnHostname;
  // Each database restored into, and whether DB2 must list its table spaces.
  std::map<std::string, bool> targets;
  for (const ItemGroup& group : GroupItems(items)) {
    std::string why;
    if (GatherSessions(host, from, handle, group.database, &input.sessions[group.database], &why) !=
        0)
      input.sessionsUnknown[group.database] = why;
    for (const AgentItem& item : group.items)
      targets[item.newName.empty() ? item.database : item.newName] |= !group.whole;
  }
  for (const auto& [target, tablespaces] : targets)
    input.facts[target] = GatherDatabaseFacts(target, instance, tablespaces);
  return input;
}

void ReportPlan(const RestorePlan& plan) {
  static const char kFn[] = "ReportPlan";
  DbgPlain(kTrace, "[%s] The restore plan:\n%s", kFn, PlanText(plan).c_str());
  for (const DatabasePlan& db : plan.databases)
    for (const std::string& note : db.notes) ErhFullReport(kFn, kErhWarning, note.c_str());
}

std::vector<RestoreResult> DB2RestoreDatabases(const RestorePlan& plan, const AgentOptions& options,
                                               const char* instance) {
  std::vector<RestoreResult> results(plan.databases.size());
  // Partition results come back as the tasks' exit statuses.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  struct sigaction old {};
  sigaction(SIGCHLD, &dfl, &old);
  for (std::size_t i = 0; i < plan.databases.size(); ++i) {
    DbgPlain(kTrace, "[%s] dbnumber=%zu", kLoopFn, i);
    if (plan.databases[i].refusal.empty())
      results[i] = RestoreDatabase(i, plan.databases[i], options, instance);
  }
  sigaction(SIGCHLD, &old, nullptr);
  return results;
}

std::string RestoreOutcomeText(const DatabasePlan& db, const RestoreResult& result) {
  if (!db.refusal.empty())
    return "Database " + db.name + " is not restored: " + db.refusal +
           "; nothing of it was changed.";
  if (ExitCode(db, result) != 0) return FailureText(db, result);
  std::string text = "Database " + db.name + ": ";
  if (!db.whole)
    text += (db.tablespaces.size() == 1 ? "table space " : "table spaces ") +
            NamesText(db.tablespaces) + " ";
  text += "restored";
  if (db.target != db.name) text += " into " + db.target;
  text += " from session " + db.session + ", " + PartitionsText(result.restored);
  if (db.rollForward)
    text += ", rolled forward to " +
            (db.stopUtc.empty() ? std::string("the end of the logs") : db.stopUtc + " UTC");
  if (result.rollForwardLeft)
    text += "; with -eee the roll-forward was not run: it is left roll-forward pending";
  return text + ".";
}

int ReportRestoreOutcome(const RestorePlan& plan, const std::vector<RestoreResult>& results) {
  static const char kFn[] = "DB2RestoreDatabases";
  int status = 0;
  bool ran = false;
  for (std::size_t i = 0; i < plan.databases.size() && i < results.size(); ++i) {
    const int code = ExitCode(plan.databases[i], results[i]);
    ErhFullReport(kFn,
                  code != 0                    ? kErhMajor
                  : results[i].rollForwardLeft ? kErhWarning
                                               : kReportInfo,
                  RestoreOutcomeText(plan.databases[i], results[i]).c_str());
    status = std::max(status, code);
    ran = ran || plan.databases[i].refusal.empty();
  }
  // A refusal's status says that nothing was changed; a database restored
  // beside it was.
  return status == kExitRefused && ran ? kExitPartitionFailed : status;
}
