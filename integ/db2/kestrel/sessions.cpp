// What a restore reads of the catalogue: the sessions of a database, each
// with its partitions' images and what their stored trees hold.
#include "kestrel/sessions.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <string_view>
#include <vector>

#include "bar2/barquery.h"
#include "cmn/cmninit.h"
#include "cmn/dbg.h"
#include "cmn/objname.h"
#include "db2/vendoropts.h"
#include "kestrel/db2bkpapi.h"

TARN_RCSID("integ/db2/kestrel/sessions.cpp");

namespace {

constexpr int kTrace = 20;
constexpr int kDb2ObjectType = 5;
constexpr char kDb2Label[] = "DB2";

// Catalogue arrays freed at scope end.
template <typename Record>
struct QueryArray {
  int count = 0;
  Record* records = nullptr;
  void (*freeRecord)(void*) = nullptr;
  explicit QueryArray(void (*f)(void*)) : freeRecord(f) {}
  QueryArray(const QueryArray&) = delete;
  QueryArray& operator=(const QueryArray&) = delete;
  ~QueryArray() {
    if (records != nullptr)
      VEK_FreeArray(count, records, static_cast<int>(sizeof(Record)), freeRecord);
  }
  Record* begin() const { return records; }
  Record* end() const { return records + (records != nullptr ? count : 0); }
};

std::string_view WithoutSlash(std::string_view mountPoint) {
  if (!mountPoint.empty() && mountPoint.front() == '/') mountPoint.remove_prefix(1);
  return mountPoint;
}

// The stored options of a version: its -baropt text, else the whole text.
std::string_view StoredOptions(const VEK_Version& v) {
  if (v.barOpt != nullptr) return v.barOpt;
  return v.options != nullptr ? v.options : "";
}

// What one partition's image of a session holds while the objects are read.
struct ImageReading {
  PlanImage image;
  std::vector<std::string> objects;  // mount points, each once
  bool endUnknown = false;           // an object's end is not known
};

struct SessionReading {
  std::int64_t time = 0;
  std::map<int, ImageReading> images;
};

// A piece of an object name that is empty (*out unchanged) or a whole
// decimal number.
bool Decimal(std::string_view piece, int* out) {
  if (piece.empty()) return true;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), *out);
  return ec == std::errc() && end == piece.data() + piece.size();
}

// A DB2 image timestamp: digits only, at most "yyyymmddhhmmss".
bool IsImageTimestamp(std::string_view text) {
  return !text.empty() && text.size() <= 14 &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether the mount point (without a leading "/") names an image object of
// the database whose objects begin with `part`; its pieces in *name. The
// catalogue matches part names anywhere in the name; only a prefix is an
// image of this database.
bool IsImageOf(std::string_view mountPoint, const std::string& part, ImageName* name) {
  return mountPoint.substr(0, part.size()) == part && ParseImageName(mountPoint, name) &&
         IsImageTimestamp(name->timestamp);
}

// Adds one version of an image object to its session.
void AddVersion(const VEK_Version& v, const ImageName& name, const std::string& mountPoint,
                const std::string& instance, std::map<std::string, SessionReading>* sessions) {
  if (v.backupId[0] == '\0') return;
  SessionReading& session = (*sessions)[AgentSessionId(v.backupId)];
  session.time = std::max(session.time, VEK_VersionTime(v));
  ImageReading& reading = session.images[name.node];
  PlanImage& image = reading.image;
  // A session holds one image of a partition; of two, the newer is taken.
  if (reading.objects.empty() || name.timestamp > image.timestamp) {
    reading = ImageReading{};
    image.node = name.node;
    image.timestamp = name.timestamp;
    image.backupType = name.type;
  } else if (name.timestamp != image.timestamp) {
    return;
  }
  const bool first = reading.objects.empty();
  if (std::find(reading.objects.begin(), reading.objects.end(), mountPoint) ==
      reading.objects.end())
    reading.objects.push_back(mountPoint);
  image.objects = static_cast<int>(reading.objects.size());
  const auto at = std::lower_bound(image.sequences.begin(), image.sequences.end(), name.sequence);
  if (at == image.sequences.end() || *at != name.sequence)
    image.sequences.insert(at, name.sequence);
  image.written = std::max(image.written, ImageObjectsRecorded(StoredOptions(v)));
  image.start = first ? VEK_VersionTime(v) : std::min(image.start, VEK_VersionTime(v));
  reading.endUnknown = reading.endUnknown || VEK_VersionEnd(v) == 0;
  image.end = reading.endUnknown ? 0 : std::max(image.end, VEK_VersionEnd(v));
  ReadStoredTree(StoredOptions(v), instance, name.database, &image);
}

}  // namespace

std::string AgentSessionId(std::string_view backupId) {
  const std::size_t dash = backupId.rfind('-');
  if (dash == std::string_view::npos) return std::string(backupId);
  const std::string_view digits = backupId.substr(dash + 1);
  int number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || number < 0 ||
      number > kSessionNumberMax)
    return std::string(backupId);
  char text[16];
  std::snprintf(text, sizeof text, " %04d", number);
  return std::string(backupId.substr(0, dash)) + text;
}

bool CompareByObjectName(const VEK_Object& a, const VEK_Object& b) {
  return std::strcmp(a.mountPoint, b.mountPoint) < 0;
}

std::string_view StoredTreeText(std::string_view options) {
  const std::size_t external = options.find("external");
  if (external == std::string_view::npos) return {};
  constexpr std::string_view kTree = "DBtree=";
  const std::size_t at = options.find(kTree, external);
  if (at == std::string_view::npos) return {};
  return options.substr(at + kTree.size());
}

std::vector<std::string> StoredTreeEntries(std::string_view options) {
  std::vector<std::string> entries;
  std::string_view tree = StoredTreeText(options);
  for (std::size_t end; (end = tree.find(kDataTreeSeparator)) != std::string_view::npos;) {
    if (end > 0) entries.emplace_back(tree.substr(0, end));
    tree.remove_prefix(end + 1);
  }
  return entries;
}

void ReadStoredTree(std::string_view options, const std::string& instance,
                    const std::string& database, PlanImage* image) {
  const std::string prefix = "/" + instance + "/" + database + "/";
  for (const std::string& entry : StoredTreeEntries(options)) {
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string_view rest = std::string_view(entry).substr(prefix.size());
    if (rest.empty()) {
      image->whole = true;
      continue;
    }
    const std::string_view name = rest.substr(0, rest.size() - 1);
    if (rest.back() != '/' || name.empty() || name.size() > kTablespaceEntryMax ||
        name.find('/') != std::string_view::npos)
      continue;
    if (std::find(image->tablespaces.begin(), image->tablespaces.end(), name) ==
        image->tablespaces.end())
      image->tablespaces.emplace_back(name);
  }
}

bool ParseImageName(std::string_view mountPoint, ImageName* out) {
  std::vector<std::string_view> pieces;
  std::string_view rest = WithoutSlash(mountPoint);
  for (std::size_t colon; (colon = rest.find(':')) != std::string_view::npos;) {
    pieces.push_back(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  pieces.push_back(rest);
  if (pieces.size() < 3 || pieces[0].empty() || pieces[1].empty()) return false;
  ImageName name;
  name.instance = pieces[0];
  const std::size_t hash = pieces[1].find('#');
  name.database = pieces[1].substr(0, hash);
  if (hash != std::string_view::npos) {
    const std::string_view node = pieces[1].substr(hash + 1);
    const auto [end, ec] = std::from_chars(node.data(), node.data() + node.size(), name.node);
    if (ec != std::errc() || end != node.data() + node.size() || name.node < 0) return false;
  }
  name.timestamp = pieces[2];
  if ((pieces.size() > 3 && !Decimal(pieces[3], &name.type)) ||
      (pieces.size() > 4 && !Decimal(pieces[4], &name.sequence)))
    return false;
  *out = std::move(name);
  return true;
}

std::vector<PlanSession> SessionsOfVersions(const std::vector<ObjectVersion>& versions,
                                            const std::string& instance,
                                            const std::string& database) {
  const std::string part = instance + ":" + database + "#";
  std::map<std::string, SessionReading> read;
  for (const ObjectVersion& ov : versions) {
    const std::string_view mountPoint = WithoutSlash(ov.mountPoint);
    ImageName name;
    if (ov.version != nullptr && IsImageOf(mountPoint, part, &name))
      AddVersion(*ov.version, name, std::string(mountPoint), instance, &read);
  }
  std::vector<PlanSession> sessions;
  for (auto& [id, reading] : read) {
    PlanSession& session = sessions.emplace_back();
    session.id = id;
    session.time = reading.time;
    for (auto& [node, image] : reading.images) session.images.push_back(std::move(image.image));
  }
  return sessions;
}

int GatherSessions(const char* host, const char* instance, BarContext* handle,
                   const std::string& database, std::vector<PlanSession>* sessions,
                   std::string* why) {
  static const char kFn[] = "GatherSessions";
  sessions->clear();
  const std::string dInstance = instance != nullptr ? instance : "";
  VekQueryScope queries(handle);
  VEK_Catalog* catalog = VEK_ContextCatalog(handle);
  const std::string part = dInstance + ":" + database + "#";
  DbgPlain(kTrace, "[%s] Looking for PartName %s", kFn, part.c_str());
  QueryArray<VEK_Object> objects(nullptr);
  int rc = queries.rc();
  if (rc == 0)
    rc = VEK_QueryObjectsPartName(catalog, kDb2ObjectType, part.c_str(), kDb2Label, &objects.count,
                                  &objects.records);
  if (rc != 0) {
    *why = "the catalogue's backups of it could not be read (" + std::to_string(rc) + ")";
    return rc;
  }
  std::vector<const VEK_Object*> sorted;
  for (const VEK_Object& object : objects) sorted.push_back(&object);
  std::sort(sorted.begin(), sorted.end(),
            [](const VEK_Object* a, const VEK_Object* b) { return CompareByObjectName(*a, *b); });
  std::list<QueryArray<VEK_Version>> held;
  std::vector<ObjectVersion> found;
  for (const VEK_Object* object : sorted) {
    const std::string_view mountPoint = WithoutSlash(object->mountPoint);
    ImageName name;
    if (!IsImageOf(mountPoint, part, &name)) continue;
    if (host != nullptr && strcasecmp(object->host, host) != 0) continue;
    char objectName[kObjNameSize] = {};
    if (StrToObjectName(kDb2ObjectType, object->host, object->mountPoint, kDb2Label, objectName) !=
        0)
      continue;
    QueryArray<VEK_Version>& versions = held.emplace_back(VEK_VersionFree);
    rc = VEK_QueryObjectVersionsEx(catalog, objectName, 1, &versions.count, &versions.records);
    if (rc != 0) {
      *why = "the catalogue's versions of " + std::string(mountPoint) + " could not be read (" +
             std::to_string(rc) + ")";
      return rc;
    }
    for (const VEK_Version& v : versions) found.push_back({std::string(mountPoint), &v});
  }
  *sessions = SessionsOfVersions(found, dInstance, database);
  DbgPlain(kTrace, "[%s] %zu session(s) of database %s found", kFn, sessions->size(),
           database.c_str());
  return 0;
}
