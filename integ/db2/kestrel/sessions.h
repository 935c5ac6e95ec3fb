// What a restore reads of the catalogue: every backup session of a database
// with its partitions' images, from the image objects' names and the data
// trees the backups stored with them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bar2/bar2.h"
#include "barutil/queryrec.h"
#include "kestrel/plan.h"

// Every backup session of `database` whose image objects
// "instance:DATABASE#node:timestamp:type:sequence" the catalogue of
// `handle` holds for `host` and `instance`: per session its id in the
// agent's form and its newest version's time, per partition its image (the
// newest timestamp when a session holds two), the image's objects with
// their sequence numbers, the object count its backup recorded (the
// largest), its start (its objects' oldest version time) and end (their
// latest end, 0 when one is not known), and what its stored tree holds of
// the database. Names that do not parse, and table-space names DB2 does not
// take, are passed over. 0, or the failing query's code with *why saying
// what could not be read.
int GatherSessions(const char* host, const char* instance, BarContext* handle,
                   const std::string& database, std::vector<PlanSession>* sessions,
                   std::string* why);

// One version of an image object, as the catalogue lists it.
struct ObjectVersion {
  std::string mountPoint;                // "instance:DATABASE#node:timestamp:type:sequence"
  const VEK_Version* version = nullptr;  // the caller keeps it alive
};
// What GatherSessions makes of the versions it read: the sessions of
// `database` of `instance`, in the order of their ids. Versions of objects
// that are no images of the database, and versions without a backup id, are
// passed over; the order of `versions` does not matter.
std::vector<PlanSession> SessionsOfVersions(const std::vector<ObjectVersion>& versions,
                                            const std::string& instance,
                                            const std::string& database);

// Object order: byte-wise by the mount-point text, ascending.
bool CompareByObjectName(const VEK_Object& a, const VEK_Object& b);

// The agent's session-id form "YYYY/MM/DD NNNN" of a catalogue backup id
// "YYYY/MM/DD-N"; other texts unchanged.
std::string AgentSessionId(std::string_view backupId);

// The tree text a backup stored with an image: what follows "DBtree=" after
// "external" in the version's stored options; empty without them.
std::string_view StoredTreeText(std::string_view options);
// The whole entries of the data tree a backup stored with an image: the
// text after "DBtree=" that follows "external" in the version's stored
// options, split at its separators; a piece without its separator is no entry.
std::vector<std::string> StoredTreeEntries(std::string_view options);

// What a stored tree (StoredTreeEntries of `options`) holds of `database`
// of `instance`: its database entry "/instance/DATABASE/" sets
// image->whole, each "/instance/DATABASE/TS/" adds TS to image->tablespaces
// once. Entries of other databases, and names DB2's table-space lists do
// not take, are passed over.
void ReadStoredTree(std::string_view options, const std::string& instance,
                    const std::string& database, PlanImage* image);

// The pieces of an image object's mount point
// "instance:database#node:timestamp:type:sequence" (a leading "/" ignored).
struct ImageName {
  std::string instance, database;
  int node = -1;  // -1: an older name without "#node"
  std::string timestamp;
  int type = 0;
  int sequence = 0;  // 0: a name without its sequence piece
};
// False when the text is not such a name (a type or sequence piece that is
// there must be a decimal number).
bool ParseImageName(std::string_view mountPoint, ImageName* out);
