// The restore plan: what the line asks of each database, checked whole
// against what the catalogue and DB2 said, before anything is restored.
#include "kestrel/plan.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

template <typename T>
bool Contains(const std::vector<T>& values, const T& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

bool SameItem(const AgentItem& a, const AgentItem& b) {
  return a.kind == b.kind && a.database == b.database && a.tablespace == b.tablespace &&
         a.sessionId == b.sessionId && a.online == b.online && a.newName == b.newName;
}

std::string ItemTarget(const AgentItem& item) {
  return item.newName.empty() ? item.database : item.newName;
}

void Refuse(DatabasePlan* db, std::string reason, int exitCode) {
  db->refusal = std::move(reason);
  db->exitCode = exitCode;
  db->partitions.clear();
  db->leftOut.clear();
  db->notes.clear();
  db->rollForward = false;
}

// What the items of one database ask, and their conflicts.
DatabasePlan FromItems(const ItemGroup& group) {
  DatabasePlan db;
  db.name = group.database;
  db.whole = group.whole;
  db.tablespaces = group.tablespaces;
  const AgentItem* named = nullptr;
  const AgentItem* tablespace = nullptr;
  for (const AgentItem& item : group.items) {
    if (!item.sessionId.empty()) {
      if (named != nullptr && named->sessionId != item.sessionId) {
        Refuse(&db,
               "its items name two sessions, " + named->sessionId + " and " + item.sessionId +
                   ", and a database is restored from one",
               kExitRefused);
        return db;
      }
      named = &item;
    }
    if (!SameName(ItemTarget(item), ItemTarget(group.items.front()))) {
      Refuse(&db,
             "its items restore it into two databases, " + ItemTarget(group.items.front()) +
                 " and " + ItemTarget(item),
             kExitRefused);
      return db;
    }
    if (db.newName.empty()) db.newName = item.newName;
    if (item.kind != kItemTablespace) continue;
    if (!db.whole && tablespace != nullptr && tablespace->online != item.online) {
      Refuse(&db,
             "its table-space items differ in -offline (table space " + tablespace->tablespace +
                 " and " + item.tablespace + ")",
             kExitRefused);
      return db;
    }
    tablespace = &item;
  }
  if (named != nullptr) db.session = named->sessionId;
  if (!db.whole && tablespace != nullptr) db.online = tablespace->online;
  db.target = db.newName.empty() ? db.name : db.newName;
  return db;
}

// Every database that an item restores into a database another database's
// item restores into too.
void RefuseSharedTargets(const std::vector<ItemGroup>& groups, RestorePlan* plan) {
  for (std::size_t i = 0; i < groups.size(); ++i)
    for (std::size_t j = 0; j < groups.size(); ++j) {
      if (i == j) continue;
      for (const AgentItem& a : groups[i].items)
        for (const AgentItem& b : groups[j].items) {
          DatabasePlan& db = plan->databases[i];
          if (!db.refusal.empty() || !SameName(ItemTarget(a), ItemTarget(b))) continue;
          Refuse(
              &db,
              "it and database " + groups[j].database + " are both restored into " + ItemTarget(a),
              kExitRefused);
        }
    }
}

// One partition the plan needs, with the table spaces restored there (none
// for the whole database).
struct Need {
  int node = 0;
  std::vector<std::string> tablespaces;
};

std::vector<int> LocalNodes(const PlanDatabaseFacts& facts) {
  std::vector<int> nodes;
  for (const int node : facts.localNodes)
    if (!Contains(nodes, node)) nodes.push_back(node);
  return nodes;
}

// The partitions needed and those left out; a refusal when a table space
// lies on no local partition.
std::vector<Need> NeededPartitions(const PlanDatabaseFacts& facts, const std::string& host,
                                   DatabasePlan* db) {
  std::vector<Need> needs;
  const std::vector<int> local = LocalNodes(facts);
  for (const int node : local) {
    Need need{node, {}};
    const auto listed = facts.tablespacesOnNode.find(node);
    if (!db->whole)
      for (const std::string& ts : db->tablespaces)
        if (listed == facts.tablespacesOnNode.end() || Contains(listed->second, ts))
          need.tablespaces.push_back(ts);
    if (db->whole || !need.tablespaces.empty())
      needs.push_back(std::move(need));
    else
      db->leftOut.push_back(node);
  }
  if (db->whole) return needs;
  const std::vector<std::string> nowhere =
      TablespacesNowhere(db->tablespaces, facts.tablespacesOnNode, local);
  if (nowhere.empty()) return needs;
  Refuse(db,
         "table space " + nowhere.front() + " is on no partition of it on this host (" + host + ")",
         kExitPartitionFailed);
  return {};
}

// What DB2 and the configuration say of the target: the partitions needed,
// or a refusal.
std::vector<Need> CheckFacts(const PlanInput& input, DatabasePlan* db) {
  const auto at = input.facts.find(db->target);
  if (at == input.facts.end() || !at->second.unknown.empty()) {
    Refuse(db,
           at == input.facts.end() ? "its partitions and catalog partition are not known"
                                   : at->second.unknown,
           kExitPartitionFailed);
    return {};
  }
  const PlanDatabaseFacts& facts = at->second;
  if (const std::string why = NoPartitionHere(facts.localNodes, input.host); !why.empty()) {
    Refuse(db, why, kExitPartitionFailed);
    return {};
  }
  if (!facts.listed || facts.catalogNode < 0) {
    Refuse(db,
           "database " + db->target +
               " is not in DB2's database directory, so its catalog partition, which must be "
               "restored first, is not known; create or catalog the database, then restore it "
               "again",
           kExitPartitionFailed);
    return {};
  }
  db->catalogNode = facts.catalogNode;
  std::vector<Need> needs = NeededPartitions(facts, input.host, db);
  for (const Need& need : needs)
    if (Contains(facts.unattachable, need.node)) {
      Refuse(db, "DB2 will not switch to its partition " + std::to_string(need.node),
             kExitPartitionFailed);
      return {};
    }
  return needs;
}

const PlanImage* ImageOf(const PlanSession& session, int node) {
  for (const PlanImage& image : session.images)
    if (image.node == node) return &image;
  return nullptr;
}

bool HoldsAny(const PlanSession& session, const DatabasePlan& db) {
  return std::any_of(session.images.begin(), session.images.end(), [&](const PlanImage& image) {
    return (db.whole && image.whole) ||
           std::any_of(db.tablespaces.begin(), db.tablespaces.end(),
                       [&](const std::string& ts) { return Contains(image.tablespaces, ts); });
  });
}

// Its objects are exactly 1 to the number the backup recorded, or, without
// one, 1 to the highest found.
bool Complete(const PlanImage& image) {
  const int highest = image.sequences.empty() ? 0 : image.sequences.back();
  const int count = image.written > 0 ? image.written : highest;
  if (count < 1 || image.sequences.size() != static_cast<std::size_t>(count)) return false;
  for (std::size_t i = 0; i < image.sequences.size(); ++i)
    if (image.sequences[i] != static_cast<int>(i) + 1) return false;
  return true;
}

// The earliest stop time DB2 rolls the image forward to.
std::int64_t EndOf(const PlanImage& image) {
  return image.end != 0 ? image.end : image.start;
}

bool Before(const PlanImage& a, const PlanImage& b) {
  return a.start != b.start ? a.start < b.start : a.timestamp < b.timestamp;
}

// The database's images of each partition, in every session, by start
// (then timestamp).
using History = std::map<int, std::vector<const PlanImage*>>;

History HistoryOf(const std::vector<PlanSession>& sessions) {
  History history;
  for (const PlanSession& session : sessions)
    for (const PlanImage& image : session.images) history[image.node].push_back(&image);
  for (auto& [node, images] : history)
    std::stable_sort(images.begin(), images.end(),
                     [](const PlanImage* a, const PlanImage* b) { return Before(*a, *b); });
  return history;
}

// The images DB2 reads for `image`, oldest first; empty when the chain is
// broken, with *why saying where.
std::vector<const PlanImage*> ChainOf(const PlanImage& image, const History& history,
                                      std::string* why = nullptr) {
  std::vector<const PlanImage*> chain = {&image};
  const auto at = history.find(image.node);
  while (chain.front()->backupType != kImageFull) {
    const PlanImage& top = *chain.front();
    const bool delta = top.backupType == kImageDelta;
    const bool incremental = top.backupType == kImageIncremental;
    const PlanImage* base = nullptr;
    if ((delta || incremental) && at != history.end())
      for (const PlanImage* other : at->second)
        if (Before(*other, top) && (delta || other->backupType == kImageFull)) base = other;
    if (base == nullptr) {
      if (why != nullptr)
        *why = delta ? "no image before delta image " + top.timestamp
               : incremental
                   ? "no full image before incremental image " + top.timestamp
                   : "image " + top.timestamp + " is of type " + std::to_string(top.backupType) +
                         ", which the restore does not know";
      return {};
    }
    chain.insert(chain.begin(), base);
  }
  return chain;
}

// What a session lacks to serve the database.
struct Lacking {
  std::vector<int> noImage, notWhole, late;
  std::vector<std::string> missing;  // phrases that follow "holds"
  bool Serves() const {
    return noImage.empty() && notWhole.empty() && late.empty() && missing.empty();
  }
};

std::string ObjectsText(const PlanImage& image) {
  if (image.sequences.empty()) return "no numbered object found";
  std::vector<std::string> found;
  for (const int sequence : image.sequences) found.push_back(std::to_string(sequence));
  return "objects " + NamesText(found) +
         (image.written > 0 ? " of " + std::to_string(image.written) : std::string()) + " found";
}

// What the images before the partition's own in its chain lack.
void ChainLacks(const std::vector<const PlanImage*>& chain, const Need& need, bool whole,
                Lacking* out) {
  const std::string of =
      "an image of partition " + std::to_string(need.node) + " whose chain holds image ";
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    const PlanImage& base = *chain[i];
    if (!Complete(base))
      out->missing.push_back(of + base.timestamp + ", which is incomplete (" + ObjectsText(base) +
                             ")");
    if (whole && !base.whole)
      out->missing.push_back(of + base.timestamp + " without the whole database");
    for (const std::string& ts : need.tablespaces)
      if (!Contains(base.tablespaces, ts))
        out->missing.push_back(of + base.timestamp + " without table space " + ts);
  }
}

// What the session's image of one needed partition lacks.
void PartitionLacks(const PlanSession& session, const Need& need, const DatabasePlan& db,
                    const History& history, const PlanInput& input, Lacking* out) {
  const PlanImage* image = ImageOf(session, need.node);
  if (image == nullptr) {
    out->noImage.push_back(need.node);
    return;
  }
  const std::string partition = "partition " + std::to_string(need.node);
  if (db.whole && !image->whole) out->notWhole.push_back(need.node);
  for (const std::string& ts : need.tablespaces)
    if (!Contains(image->tablespaces, ts))
      out->missing.push_back("no image of table space " + ts + " on " + partition);
  if (!Complete(*image))
    out->missing.push_back("an incomplete image of " + partition + " (" + ObjectsText(*image) +
                           ")");
  std::string broken;
  const std::vector<const PlanImage*> chain = ChainOf(*image, history, &broken);
  if (chain.empty())
    out->missing.push_back("an image of " + partition + " whose chain is broken (" + broken + ")");
  ChainLacks(chain, need, db.whole, out);
  if (input.stopInstant.has_value() && EndOf(*image) > *input.stopInstant)
    out->late.push_back(need.node);
}

Lacking Lacks(const PlanSession& session, const DatabasePlan& db, const std::vector<Need>& needs,
              const History& history, const PlanInput& input) {
  Lacking lacking;
  for (const Need& need : needs) PartitionLacks(session, need, db, history, input, &lacking);
  if (db.whole)
    for (const std::string& ts : db.tablespaces)
      if (std::none_of(session.images.begin(), session.images.end(),
                       [&](const PlanImage& image) { return Contains(image.tablespaces, ts); }))
        lacking.missing.push_back("no table space " + ts);
  return lacking;
}

// "holds no image of partition 2, ...": what the session lacks, for a report.
std::string LacksText(const Lacking& lacking, const PlanInput& input) {
  std::vector<std::string> parts;
  if (!lacking.noImage.empty()) parts.push_back("no image of " + PartitionsText(lacking.noImage));
  if (!lacking.notWhole.empty())
    parts.push_back("no image of the whole database on " + PartitionsText(lacking.notWhole));
  parts.insert(parts.end(), lacking.missing.begin(), lacking.missing.end());
  if (!lacking.late.empty())
    parts.push_back((lacking.late.size() == 1 ? "an image of " : "images of ") +
                    PartitionsText(lacking.late) +
                    (lacking.late.size() == 1 ? " that ends" : " that end") +
                    " after the roll-forward time " + input.stopTime);
  return "holds " + NamesText(parts);
}

bool Later(const PlanInput& input, const PlanSession& session) {
  return input.stopInstant.has_value() && session.time > *input.stopInstant;
}

// The session the line names: the plan's, or a refusal.
const PlanSession* NamedSession(const PlanInput& input, const std::vector<PlanSession>& sessions,
                                const std::vector<Need>& needs, const History& history,
                                DatabasePlan* db) {
  const auto named = std::find_if(sessions.begin(), sessions.end(),
                                  [&](const PlanSession& s) { return s.id == db->session; });
  if (named == sessions.end()) {
    Refuse(db, "session " + db->session + " holds no image of it", kExitPartitionFailed);
    return nullptr;
  }
  const std::string rollsForward = ", and DB2 rolls an image forward to no time before it ends";
  if (Later(input, *named)) {
    Refuse(db,
           "session " + db->session + " was taken after the roll-forward time " + input.stopTime +
               rollsForward,
           kExitRefused);
    return nullptr;
  }
  const Lacking lacking = Lacks(*named, *db, needs, history, input);
  if (!lacking.late.empty()) {
    const bool one = lacking.late.size() == 1;
    Refuse(db,
           (one ? "the image of " : "the images of ") + PartitionsText(lacking.late) +
               " in session " + db->session + (one ? " ends" : " end") +
               " after the roll-forward time " + input.stopTime + rollsForward,
           kExitRefused);
    return nullptr;
  }
  if (!lacking.Serves()) {
    Refuse(db, "session " + db->session + " " + LacksText(lacking, input), kExitPartitionFailed);
    return nullptr;
  }
  return &*named;
}

// The newest session that serves the database, each newer one passed over
// noted; or a refusal.
const PlanSession* NewestServing(const PlanInput& input, const std::vector<PlanSession>& sessions,
                                 const std::vector<Need>& needs, const History& history,
                                 DatabasePlan* db) {
  std::vector<const PlanSession*> candidates;
  for (const PlanSession& s : sessions)
    if (!Later(input, s) && HoldsAny(s, *db)) candidates.push_back(&s);
  std::sort(candidates.begin(), candidates.end(), [](const PlanSession* a, const PlanSession* b) {
    return a->time != b->time ? a->time > b->time : a->id < b->id;
  });
  if (candidates.empty()) {
    if (input.stopInstant.has_value())
      Refuse(db,
             "no backup of it taken before the roll-forward time " + input.stopTime + " was found",
             kExitRefused);
    else
      Refuse(db, "no backup of it was found", kExitPartitionFailed);
    return nullptr;
  }
  for (const PlanSession* s : candidates) {
    const Lacking lacking = Lacks(*s, *db, needs, history, input);
    if (lacking.Serves()) return s;
    db->notes.push_back("Session " + s->id + " of database " + db->name + " is passed over: it " +
                        LacksText(lacking, input) + ".");
  }
  Refuse(db,
         "no session serves it; the newest, " + candidates.front()->id + ", " +
             LacksText(Lacks(*candidates.front(), *db, needs, history, input), input),
         kExitPartitionFailed);
  return nullptr;
}

// The partitions from the session, the catalog partition first when it is
// needed and local; the roll-forward.
void Finish(const PlanInput& input, const PlanSession& session, const std::vector<Need>& needs,
            const History& history, DatabasePlan* db) {
  db->session = session.id;
  std::vector<const Need*> order;
  for (const Need& need : needs) order.push_back(&need);
  const auto catalog = std::find_if(order.begin(), order.end(),
                                    [&](const Need* n) { return n->node == db->catalogNode; });
  db->catalogFirst = catalog != order.end();
  if (db->catalogFirst) std::rotate(order.begin(), catalog, catalog + 1);
  for (const Need* need : order) {
    const PlanImage& image = *ImageOf(session, need->node);
    PlannedPartition planned{need->node,        image.timestamp,
                             image.backupType,  std::max(image.objects, 1),
                             need->tablespaces, {}};
    for (const PlanImage* link : ChainOf(image, history)) planned.chain.push_back(link->timestamp);
    db->partitions.push_back(std::move(planned));
  }
  if (input.rollForward <= 0 || input.partitioned) return;
  const PlanDatabaseFacts& facts = input.facts.at(db->target);
  if (Contains(facts.localNodes, db->catalogNode)) {
    db->rollForward = true;
    db->stopUtc = input.stopUtc;
    return;
  }
  db->notes.push_back(
      "The roll-forward of database " + db->target + " is run by the restore on host " +
      (facts.catalogHost.empty() ? std::string("another host") : facts.catalogHost) +
      " (catalog partition " + std::to_string(db->catalogNode) + ").");
}

void PlanDatabase(const PlanInput& input, DatabasePlan* db) {
  const std::vector<Need> needs = CheckFacts(input, db);
  if (!db->refusal.empty()) return;
  if (const auto unknown = input.sessionsUnknown.find(db->name);
      unknown != input.sessionsUnknown.end()) {
    Refuse(db, unknown->second, kExitPartitionFailed);
    return;
  }
  static const std::vector<PlanSession> kNone;
  const auto at = input.sessions.find(db->name);
  const std::vector<PlanSession>& sessions = at != input.sessions.end() ? at->second : kNone;
  const History history = HistoryOf(sessions);
  const PlanSession* session = db->session.empty()
                                   ? NewestServing(input, sessions, needs, history, db)
                                   : NamedSession(input, sessions, needs, history, db);
  if (session != nullptr) Finish(input, *session, needs, history, db);
}

}  // namespace

std::vector<ItemGroup> GroupItems(const AgentItems& items) {
  std::vector<ItemGroup> groups;
  for (const AgentItem& item : items) {
    if (item.kind != kItemDatabase && item.kind != kItemTablespace) continue;
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const ItemGroup& g) { return g.database == item.database; });
    if (group == groups.end()) {
      groups.push_back({item.database, {}, false, {}});
      group = groups.end() - 1;
    }
    if (std::any_of(group->items.begin(), group->items.end(),
                    [&](const AgentItem& seen) { return SameItem(seen, item); }))
      continue;
    group->items.push_back(item);
    if (item.kind == kItemDatabase) group->whole = true;
    if (item.kind == kItemTablespace && !Contains(group->tablespaces, item.tablespace))
      group->tablespaces.push_back(item.tablespace);
  }
  return groups;
}

std::string NamesText(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

std::string PartitionsText(std::vector<int> nodes) {
  std::sort(nodes.begin(), nodes.end());
  std::string text = nodes.size() == 1 ? "partition " : "partitions ";
  for (std::size_t i = 0; i < nodes.size(); ++i)
    text += (i == 0 ? "" : ", ") + std::to_string(nodes[i]);
  return text;
}

std::vector<std::string> TablespacesNowhere(const std::vector<std::string>& asked,
                                            const std::map<int, std::vector<std::string>>& listed,
                                            const std::vector<int>& nodes) {
  std::vector<std::string> nowhere;
  for (const int node : nodes)
    if (listed.find(node) == listed.end()) return nowhere;
  for (const std::string& ts : asked)
    if (std::none_of(nodes.begin(), nodes.end(),
                     [&](int node) { return Contains(listed.at(node), ts); }))
      nowhere.push_back(ts);
  return nowhere;
}

std::string NoPartitionHere(const std::vector<int>& localNodes, const std::string& host) {
  if (!localNodes.empty()) return {};
  return "no partition of it runs on this host (" + host + ")";
}

RestorePlan PlanRestore(const PlanInput& input) {
  RestorePlan plan;
  std::vector<ItemGroup> groups = GroupItems(input.items);
  // An item without session takes the one another item of its database
  // names, so that it then counts once with an item it repeats.
  for (ItemGroup& group : groups) {
    const auto named = std::find_if(group.items.begin(), group.items.end(),
                                    [](const AgentItem& item) { return !item.sessionId.empty(); });
    if (named == group.items.end()) continue;
    AgentItems items;
    for (AgentItem item : group.items) {
      if (item.sessionId.empty()) item.sessionId = named->sessionId;
      items.push_back(std::move(item));
    }
    group = GroupItems(items).front();
  }
  for (const ItemGroup& group : groups) plan.databases.push_back(FromItems(group));
  RefuseSharedTargets(groups, &plan);
  for (DatabasePlan& db : plan.databases)
    if (db.refusal.empty()) PlanDatabase(input, &db);
  return plan;
}

std::string PlanText(const RestorePlan& plan) {
  std::string text;
  for (const DatabasePlan& db : plan.databases) {
    text += "Database " + db.name;
    if (!db.refusal.empty()) {
      text += ": refused (exit " + std::to_string(db.exitCode) + "): " + db.refusal + "\n";
      continue;
    }
    text += db.whole ? ", whole" : ", table spaces " + NamesText(db.tablespaces);
    if (db.whole && !db.tablespaces.empty()) text += " (holding " + NamesText(db.tablespaces) + ")";
    text += ", into " + db.target + ", from session " + db.session + "\n";
    for (const PlannedPartition& p : db.partitions) {
      text += "  partition " + std::to_string(p.node) +
              (db.catalogFirst && &p == &db.partitions.front() ? " (catalog)" : "") + ": image " +
              p.timestamp + ", type " + std::to_string(p.backupType) + ", " +
              std::to_string(p.objects) + " object(s)";
      if (!p.tablespaces.empty()) text += ", " + NamesText(p.tablespaces);
      if (p.chain.size() > 1) text += ", chain " + NamesText(p.chain);
      text += "\n";
    }
    if (!db.leftOut.empty()) text += "  left out: " + PartitionsText(db.leftOut) + "\n";
    if (db.rollForward)
      text += "  roll-forward on partition " + std::to_string(db.catalogNode) + " to " +
              (db.stopUtc.empty() ? std::string("the end of the logs") : db.stopUtc + " UTC") +
              "\n";
    for (const std::string& note : db.notes) text += "  note: " + note + "\n";
  }
  return text;
}
