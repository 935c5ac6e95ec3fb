// The databases a backup works on (the data tree), the partitions of a
// database that run on this host with its catalog partition, and what DB2
// says of a database a restore goes into.
#pragma once

#include <string>
#include <vector>

#include "kestrel/opts.h"
#include "kestrel/plan.h"

// One database of a backup's data tree.
struct Db2Database {
  std::string name;             // upper case
  bool hasTablespaces = false;  // false: the whole database
  // With hasTablespaces the table spaces backed up; else those the line
  // names beside the whole database, which it must hold.
  std::vector<std::string> tablespaces;
  int online = 1;
  std::vector<int> nodes;  // local partitions; the catalog partition first when local
  int catalogNode = 0;     // -1 when the catalog partition is not local
};
using DataTree = std::vector<Db2Database>;

// Item order: database items first, then table-space items, then log items.
bool CompareItemsByKind(const AgentItem& a, const AgentItem& b);

// Builds a backup's data tree of the items: one record per database, those
// of database items first; a database also requested whole takes the table
// spaces of its table-space items as names to check only. Log items make
// none.
void CreateDataTree(const AgentItems& items, DataTree* tree);

// Reads the instance's partitions on this host (the configuration's
// DB2_NODES) and the catalog partition of `database` from DB2's database
// directory into facts->localNodes, listed and catalogNode. An instance
// without DB2_NODES is partition 0 alone, its catalog partition; an instance
// of one partition knows it as the catalog partition also of a database the
// directory lacks. 0, or the failing call's code with facts->unknown saying
// what could not be read.
int ReadPartitions(const std::string& database, const char* instance, PlanDatabaseFacts* facts);

// What a restore plan needs to know of `database`, the database restored
// into: ReadPartitions, the catalog partition's host when it is not local,
// the local partitions DB2 will not switch to, and with `tablespaces` the
// table spaces DB2 lists on each local partition (a partition it cannot
// list is left out of that map).
PlanDatabaseFacts GatherDatabaseFacts(const std::string& database, const char* instance,
                                      bool tablespaces);

// Fills db->nodes and db->catalogNode (ReadPartitions, then
// PlaceCatalogFirst). 0, or the failing call's code with *why.
int GetNodesInfo(Db2Database* db, const char* instance, std::string* why);

// The partitions of `db` on this host, as GetNodesInfo left the record,
// catalog partition first when it is local: a record not read yet is its
// catalog partition 0 alone.
std::vector<int> LocalNodes(const Db2Database& db);

// Puts the catalog partition first when it is among `nodes`, else sets the
// catalog partition to -1.
void PlaceCatalogFirst(Db2Database* db);

// The table-space names of `database` on `node` (DB2's list, under
// `instance`). 0, or the listing's failure. With `fn`, the release of DB2's
// list is traced under that name.
int TablespacesOnNode(const std::string& database, int node, const char* instance,
                      std::vector<std::string>* names, const char* fn = nullptr);
