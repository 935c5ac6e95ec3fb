// The restore plan: what a restore does with each database its option line
// names, decided whole before anything is restored, from plain records of
// what the line, the catalogue and DB2 said. Nothing here calls DB2, the
// cell server or the reports: the agent gathers the facts, plans, reports
// the plan, and then runs exactly it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/opts.h"

// ---- what the catalogue says

// The type of an image, as its object names give it: DB2's image type.
inline constexpr int kImageFull = 0;
inline constexpr int kImageIncremental = 1;  // the changes since the partition's last full image
inline constexpr int kImageDelta = 3;  // the changes since the partition's last image of any type

// One partition's image in a backup session: the session's catalogue
// objects "instance:database#node:timestamp:type:sequence" of that node.
struct PlanImage {
  int node = 0;
  std::string timestamp;        // DB2's image timestamp, from the object name
  int backupType = kImageFull;  // from the object name
  int objects = 1;              // objects of the image found in the catalogue, 1 or more
  // The sequence numbers (1, 2, ...) of the objects found, ascending, each once.
  std::vector<int> sequences;
  // The number of objects the backup wrote the image in, as the backup
  // recorded it with its objects (the largest when they differ); 0 when none
  // of them recorded it (an older backup).
  int written = 0;
  // When its first object started, and when its last object ended, as the
  // catalogue holds them (seconds since the epoch); end 0: not known for
  // every object.
  std::int64_t start = 0;
  std::int64_t end = 0;
  // What its stored tree holds: the database entry "/instance/DATABASE/",
  // and the table spaces of its entries "/instance/DATABASE/TS/".
  bool whole = false;
  std::vector<std::string> tablespaces;
};

// One backup session of a database, as the catalogue of the restore-from
// host and instance holds it.
struct PlanSession {
  std::string id;                 // the agent's form "YYYY/MM/DD NNNN"
  std::int64_t time = 0;          // its newest version of the database, seconds since the epoch
  std::vector<PlanImage> images;  // at most one per partition
};

// ---- what DB2 and the instance's configuration say

// One database as DB2 and the configuration know it on this host, under the
// name it is restored into.
struct PlanDatabaseFacts {
  // Why the facts below are not known (the configuration or DB2's database
  // directory could not be read); empty when they are.
  std::string unknown;
  // The instance's partitions on this host, from DB2_NODES; an instance
  // without DB2_NODES is partition 0 alone, its catalog partition.
  std::vector<int> localNodes;
  // In DB2's database directory. An instance of one partition knows its
  // catalog partition also for a database that is not.
  bool listed = true;
  int catalogNode = -1;           // the catalog partition, local or not; -1 unknown
  std::string catalogHost;        // the host DB2_NODES gives it; empty unknown
  std::vector<int> unattachable;  // local partitions DB2 will not switch to
  // Per local partition, the table spaces the database holds there as DB2
  // lists them; a partition missing here could not be listed (or was not
  // asked), and may hold any table space.
  std::map<int, std::vector<std::string>> tablespacesOnNode;
};

// ---- the input

struct PlanInput {
  AgentItems items;          // the line's items in its order; log items are not planned
  int rollForward = -1;      // > 0: roll forward after the restore
  bool partitioned = false;  // the line's `eee`: the agent does not roll forward
  // The line's stop time: its text as given, its UTC form for DB2 and its
  // instant; no instant without `time`.
  std::string stopTime, stopUtc;
  std::optional<std::int64_t> stopInstant;
  std::string host;  // this host, for the reasons
  // Every session of each database the items name (by the name the items
  // give), in any order.
  std::map<std::string, std::vector<PlanSession>> sessions;
  // Databases whose sessions could not be read from the catalogue, with
  // why; what `sessions` holds of them is not all there is.
  std::map<std::string, std::string> sessionsUnknown;
  // Facts of each database an item restores into (its new name, else its
  // name), by that name.
  std::map<std::string, PlanDatabaseFacts> facts;
};

// ---- the plan

struct PlannedPartition {
  int node = 0;
  std::string timestamp;  // of its image in the plan's session
  int backupType = 0;
  int objects = 1;
  std::vector<std::string> tablespaces;  // a table-space restore: those on this partition
  // The timestamps of the images DB2 reads for it, oldest first: its
  // image alone when that is full, else the images its chain builds on and
  // then its own.
  std::vector<std::string> chain;
};

// The plan of one database: restored as below, or refused with its reason
// and then left as it is.
struct DatabasePlan {
  std::string name;                      // as the line names it
  std::string newName;                   // the line's newdbname; empty for none
  std::string target;                    // the database restored into: the new name, else the name
  bool whole = true;                     // false: the table spaces below
  std::vector<std::string> tablespaces;  // in the line's order, each once
  int online = 1;
  std::string session;  // the one session everything comes from
  // The partitions to restore in their order: the catalog partition first
  // when it is one of them (it is restored in the agent, and its failure
  // stops the rest).
  std::vector<PlannedPartition> partitions;
  bool catalogFirst = false;
  int catalogNode = -1;  // the catalog partition, local or not; the roll-forward runs on it
  // Local partitions that hold none of the table spaces: nothing of them
  // is restored.
  std::vector<int> leftOut;
  // The agent rolls the database forward once its partitions are restored
  // (the catalog partition is local: restored, or left out); to stopUtc, or
  // to the end of the logs when it is empty.
  bool rollForward = false;
  std::string stopUtc;
  // Warnings that go with the plan: the roll-forward left to another host,
  // newer sessions passed over.
  std::vector<std::string> notes;
  // Not empty: nothing of the database is restored, for this reason (a
  // sentence the report completes), and the run ends with exitCode.
  std::string refusal;
  int exitCode = 0;
};

struct RestorePlan {
  std::vector<DatabasePlan> databases;  // in the order the line first names them
};

// Decides the restore of every database the items name. Pure: the same
// input gives the same plan. The rules, in the order they are applied:
//
// Databases. The database and table-space items, grouped by database name:
// one plan per database, in the order the line first names it. An item the
// line repeats as it is counts once.
//
// The line's conflicts (refused with kExitRefused): the items of a database
// name two sessions; they give two targets (two new names, or a new name
// and none: where the database goes is then not known); its table-space
// items differ in `offline` (a table-space restore); an item of one database
// and an item of another are restored into one (each of them is refused).
// Names of databases compare ignoring case, as DB2 compares them. An item
// that names no session takes the one another item of its database names.
//
// What is restored. A database item asks for the whole database; the table
// spaces its table-space items name must then be in the session (below).
// Without one, the table spaces the items name, each once.
//
// What DB2 says (refused with kExitPartitionFailed): the facts are not
// known; no partition is local; the target is not in DB2's database
// directory (or its catalog partition is not known). The partitions
// needed: for the whole database every local one; for table spaces each
// local partition DB2 lists one of them on, or could not list, with those
// of them DB2 lists there (all, unlisted); the other local partitions are
// left out. A table space no local partition lists while every local
// partition is listed refuses the database. A needed partition DB2 will
// not switch to refuses it.
//
// An image is complete when its objects' sequence numbers are exactly 1 to
// the number the backup recorded, or, where it recorded none, 1 to the
// highest found. An image's chain, among the database's images of its
// partition in every session ordered by start (then timestamp): a full
// image is its own chain; an incremental one builds on the latest full
// image before it, a delta one on the latest image of any type before it
// (before: earlier in that order), and its chain is that image's chain
// followed by itself; no such image, or an image of another type: the
// chain is broken. An image's end is its `end`, or its `start` where the
// end is not known.
//
// The session. A session serves the database when, for every needed
// partition, it holds an image of that partition whose chain is not broken
// and every image of whose chain is complete and holds what is restored
// there (the database entry; each of the partition's table spaces); and,
// for the whole database, one of its images holds each table space a
// table-space item names; and, with a stop time, every needed partition's
// image ends not later than the stop time. With a stop time only a session
// not later than it (by its time) is a candidate. A named session must be
// one of the database's sessions and serve it: one later than the stop
// time, or one whose needed image ends after it (whatever else it lacks),
// is refused with kExitRefused (DB2 rolls an image forward to no time
// before it ends), one that lacks something else with
// kExitPartitionFailed, naming what it lacks. The catalogue could not be
// read for the database: refused with kExitPartitionFailed, named or not.
// Without a named session the candidates are the database's sessions not
// later than the stop time that hold any of what is asked (an image holds
// the database entry of a whole restore, or one of the table spaces),
// newest first (then by id); the first that serves is taken, and each
// newer candidate passed over is named in a note with what it lacks (a
// partition whose image is not complete, whose chain is broken or lacks
// something, or that ends after the stop time, names that partition). No
// candidate: "no backup" (kExitRefused with a stop time, else
// kExitPartitionFailed); none that serves: refused with what the newest
// lacks (kExitPartitionFailed).
//
// The plan. The needed partitions in the order of the local ones, the
// catalog partition first when it is needed and local. The roll-forward,
// when the line asks for it without `eee`: by this agent when the catalog
// partition is local (restored or left out), else a note names the host
// whose restore runs it.
RestorePlan PlanRestore(const PlanInput& input);

// The plan as text, one block per database, for the trace.
std::string PlanText(const RestorePlan& plan);

// ---- shared with the backup

// The database and table-space items of one database.
struct ItemGroup {
  std::string database;
  std::vector<AgentItem> items;          // each distinct item once, in the line's order
  bool whole = false;                    // one of them is a database item
  std::vector<std::string> tablespaces;  // named by its table-space items, each once
};
// The line's database and table-space items by database, in the order the
// line first names each database; log items are left out, and an item the
// line repeats as it is counts once.
std::vector<ItemGroup> GroupItems(const AgentItems& items);

// The table spaces of `asked` that DB2 lists on none of `nodes`, by the
// lists of `listed`; none while a partition of `nodes` has no list there,
// since it may hold any of them.
std::vector<std::string> TablespacesNowhere(const std::vector<std::string>& asked,
                                            const std::map<int, std::vector<std::string>>& listed,
                                            const std::vector<int>& nodes);

// "A, B": the names joined for a report.
std::string NamesText(const std::vector<std::string>& names);
// "partition 2" or "partitions 0, 2": the partitions, ascending, for a report.
std::string PartitionsText(std::vector<int> nodes);

// Why a database has nothing to work on here: "no partition of it runs on
// this host (H)" when `localNodes` is empty; empty otherwise.
std::string NoPartitionHere(const std::vector<int>& localNodes, const std::string& host);
