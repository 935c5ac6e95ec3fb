// The data tree of a backup, the partitions of a database on this host, and
// what DB2 says of a database a restore goes into.
#include "kestrel/datatree.h"

#include <algorithm>
#include <cstring>

#include "cmn/dbg.h"
#include "db2/db2api.h"
#include "db2/db2conn.h"

TARN_RCSID("integ/db2/kestrel/datatree.cpp");

namespace {

constexpr int kTrace = 20;

// A blank-padded directory name without its padding.
std::string DirectoryName(const char* field, std::size_t size) {
  std::string name(field, strnlen(field, size));
  const std::size_t blank = name.find(' ');
  if (blank != std::string::npos) name.resize(blank);
  return name;
}

// The catalog partition of `database` from the system database directory,
// or -1 when it is not listed. 0, or the scan's failure.
int FindCatalogNode(const std::string& database, int* catalog) {
  static const char kFn[] = "GetNodesInfo";
  *catalog = -1;
  sqlca ca{};
  std::uint16_t handle = 0;
  std::uint16_t count = 0;
  sqledosd_api("", &handle, &count, &ca);
  VEKSqlInfoPrint("Open DB directory Scan", &ca, __LINE__, rcsId);
  if (ca.sqlcode < 0) return ca.sqlcode;
  DbgPlain(kTrace, "[%s] Starting DB Directory Scan\n\t number of entries = %d", kFn, count);
  int failed = 0;
  for (int i = 0; i < count && *catalog == -1; ++i) {
    sqledinfo* entry = nullptr;
    sqledgne_api(handle, &entry, &ca);
    VEKSqlInfoPrint("Next DB directory Scan", &ca, __LINE__, rcsId);
    if (ca.sqlcode < 0) {
      failed = ca.sqlcode;
      break;
    }
    if (entry == nullptr) break;
    const std::string name = DirectoryName(entry->dbname, sizeof entry->dbname);
    DbgPlain(kTrace, "[%s] DB %d read %s", kFn, i, name.c_str());
    DbgPlain(kTrace, "[%s] Compare received dbname |%s| and dbname |%s|", kFn, name.c_str(),
             database.c_str());
    if (name == database) {
      *catalog = entry->cat_nodenum;
      DbgPlain(kTrace, "[%s] Catalog node for DB %s is %d", kFn, database.c_str(), *catalog);
    }
  }
  if (*catalog == -1 && failed == 0)
    DbgPlain(kDbgAlways, "[%s] Catalog nod for DB %s is not found", kFn, database.c_str());
  // DB2 keeps an open scan until it is closed, also after a failed step.
  sqlca closeCa{};
  sqledcls_api(handle, &closeCa);
  VEKSqlInfoPrint("Close DB directory Scan", &closeCa, __LINE__, rcsId);
  return failed;
}

// Traces how many databases the items ask for: whole, and by table spaces
// only.
void TraceItemCounts(const AgentItems& items, const std::vector<ItemGroup>& groups) {
  static const char kFn[] = "CreateDataTree";
  const auto whole = std::count_if(
      items.begin(), items.end(), [](const AgentItem& item) { return item.kind == kItemDatabase; });
  const auto different = std::count_if(groups.begin(), groups.end(),
                                       [](const ItemGroup& group) { return !group.whole; });
  DbgPlain(kTrace, "[%s] %d full database elements found", kFn, static_cast<int>(whole));
  DbgPlain(kTrace, "[%s] %d different database elements found", kFn, static_cast<int>(different));
}

}  // namespace

bool CompareItemsByKind(const AgentItem& a, const AgentItem& b) {
  return a.kind < b.kind;
}

void CreateDataTree(const AgentItems& given, DataTree* tree) {
  static const char kFn[] = "CreateDataTree";
  tree->clear();
  AgentItems items = given;
  std::stable_sort(items.begin(), items.end(), CompareItemsByKind);
  const std::vector<ItemGroup> groups = GroupItems(items);
  TraceItemCounts(items, groups);
  for (const ItemGroup& group : groups) {
    Db2Database& db = tree->emplace_back();
    db.name = group.database;
    db.hasTablespaces = !group.whole;
    db.tablespaces = group.tablespaces;
    db.online = group.items.front().online;
    DbgPlain(kTrace, "[%s] New database %s is added", kFn, db.name.c_str());
    for (const std::string& ts : db.tablespaces)
      DbgPlain(kTrace, "[%s] tablespace %s is added into the database %s", kFn, ts.c_str(),
               db.name.c_str());
  }
}

std::vector<int> LocalNodes(const Db2Database& db) {
  std::vector<int> nodes = db.nodes;
  if (nodes.empty() && db.catalogNode == 0) nodes.push_back(0);
  return nodes;
}

void PlaceCatalogFirst(Db2Database* db) {
  static const char kFn[] = "GetNodesInfo";
  for (std::size_t i = 0; i < db->nodes.size(); ++i) {
    DbgPlain(kTrace, "[%s] Compare node %d with catalog node %d", kFn, db->nodes[i],
             db->catalogNode);
    if (db->nodes[i] == db->catalogNode) {
      DbgPlain(kTrace, "[%s] Catalog node is on current host. Put it first ", kFn);
      std::swap(db->nodes[0], db->nodes[i]);
      return;
    }
  }
  DbgPlain(kTrace, "[%s] Catalog node is not on current host. Set it to -1", kFn);
  db->catalogNode = -1;
}

int ReadPartitions(const std::string& database, const char* instance, PlanDatabaseFacts* facts) {
  static const char kFn[] = "GetNodesInfo";
  const std::string name = instance != nullptr ? instance : "";
  // Without a DB2_NODES section the instance is not partitioned; with one,
  // a host that runs none of its partitions has nothing of the database.
  int* all = nullptr;
  const int partitions = GetNodes(instance, &all);
  FreeNodeList(all);
  int* nodes = nullptr;
  const int count = partitions > 0 ? GetNodesOnHost(instance, &nodes, nullptr) : partitions;
  if (count < 0) {
    DbgPlain(kDbgAlways, "[%s] Getting configuration for intstance %s failed", kFn, name.c_str());
    facts->unknown = "the configuration of instance " + name +
                     " could not be read, so its partitions are not known";
    return count;
  }
  if (partitions == 0) {
    DbgPlain(kTrace, "[%s] Can not get  DB2_NODES section from the configuration", kFn);
    facts->localNodes = {0};
    facts->catalogNode = 0;
    facts->listed = true;
    return 0;
  }
  facts->localNodes.assign(nodes, nodes + count);
  FreeNodeList(nodes);
  int catalog = -1;
  if (const int rc = FindCatalogNode(database, &catalog); rc != 0) {
    facts->unknown = "DB2's database directory could not be read (SQLCODE " + std::to_string(rc) +
                     "), so the catalog partition of " + database + " is not known";
    return rc;
  }
  // Not in the directory (dropped, or a new machine): the only partition of
  // the instance can only be the catalog partition; of several, none is
  // known to be.
  if (catalog == -1 && partitions == 1 && count == 1) catalog = facts->localNodes[0];
  facts->listed = catalog != -1;
  facts->catalogNode = catalog;
  return 0;
}

PlanDatabaseFacts GatherDatabaseFacts(const std::string& database, const char* instance,
                                      bool tablespaces) {
  static const char kFn[] = "GatherDatabaseFacts";
  PlanDatabaseFacts facts;
  if (ReadPartitions(database, instance, &facts) != 0 || !facts.listed) return facts;
  const std::vector<int>& local = facts.localNodes;
  if (std::find(local.begin(), local.end(), facts.catalogNode) == local.end())
    facts.catalogHost = GetNodeHost(instance, facts.catalogNode);
  for (const int node : local) {
    // A partition DB2 will not switch to is found now, not after the
    // partitions before it were overwritten.
    if (AttachToNode(node, instance) != 0) {
      facts.unattachable.push_back(node);
      continue;
    }
    if (!tablespaces) continue;
    std::vector<std::string> names;
    if (TablespacesOnNode(database, node, instance, &names) == 0)
      facts.tablespacesOnNode[node] = std::move(names);
    else
      DbgPlain(kDbgAlways, "[%s] The table spaces of database %s on partition %d are not known",
               kFn, database.c_str(), node);
  }
  return facts;
}

int GetNodesInfo(Db2Database* db, const char* instance, std::string* why) {
  PlanDatabaseFacts facts;
  if (const int rc = ReadPartitions(db->name, instance, &facts); rc != 0) {
    *why = facts.unknown;
    return rc;
  }
  db->nodes = facts.localNodes;
  db->catalogNode = facts.catalogNode;
  PlaceCatalogFirst(db);
  return 0;
}

int TablespacesOnNode(const std::string& database, int node, const char* instance,
                      std::vector<std::string>* names, const char* fn) {
  std::uint32_t count = 0;
  SQLB_TBSPQRY_DATA** list = nullptr;
  const int rc = GetTablespacesListOnNode(database.c_str(), &count, &list, node, instance);
  if (rc != 0) return rc;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (list == nullptr || list[i] == nullptr) continue;
    const SQLB_TBSPQRY_DATA& ts = *list[i];
    names->emplace_back(ts.name,
                        strnlen(ts.name, std::min<std::size_t>(ts.nameLen, sizeof ts.name)));
  }
  if (fn != nullptr)
    DbgPlain(kTrace, "[%s] Prepare to FREE tsList=%p", fn, static_cast<void*>(list));
  if (list != nullptr) {
    sqlca ca{};
    sqlefmem_api(&ca, list);
  }
  return 0;
}
