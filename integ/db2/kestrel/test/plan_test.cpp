// The restore plan against an oracle written from its rules: fixed rows of
// known cases, then seeded generated catalogue histories, DB2 facts and
// option lines. A failing case is printed as the text a row takes, with the
// seed that generates it again.
#include "kestrel/plan.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numeric>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cmn/defines.h"
#include "kestrel/opts.h"
#include "kestrel/rollfwd.h"
#include "kestrel/sessions.h"
#include "tarn_test.h"

TARN_RCSID("integ/db2/kestrel/test/plan_test.cpp");

namespace {

// ---- a case as text
//
//   zone <TZ value>                 the zone the line's stop time is read in (UTC0)
//   local <node>...                 the instance's partitions on this host
//   session <db> <key> <UTC time> <image>...   each <node>=<w|t>:<space>,...[;<attribute>]...
//     w: it holds the database entry; attributes (default): full|incr|delta (full);
//     seq=<n>,... sequence numbers found (1); of=<n> count recorded (none);
//     start=<UTC time> (the session's); end=<UTC time> or ? not known (the start).
//     Its timestamp is the session's time less the node's seconds.
//   facts <db> [unknown] [unlisted] catalog=<n> host=<h> unattachable=<n>,... on<n>=<space>,...
//   unread <db>                     the catalogue could not be read for it
//   line <option line>

template <class T>
bool Has(const std::vector<T>& v, const T& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}
template <class T>
void AddOnce(std::vector<T>* v, const T& x) {
  if (!Has(*v, x)) v->push_back(x);
}

std::string Upper(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, sep);)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

template <class T>
std::string Join(const std::vector<T>& v, const char* sep = ",") {
  std::ostringstream out;
  for (std::size_t i = 0; i < v.size(); ++i) out << (i > 0 ? sep : "") << v[i];
  return out.str();
}

std::int64_t UtcSeconds(const std::string& text) {
  std::tm tm{};
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
    return -1;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<std::int64_t>(timegm(&tm));
}

std::string UtcText(std::int64_t seconds, const char* format = "%Y-%m-%dT%H:%M:%S") {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

struct Case {
  std::string zone = "UTC0";
  PlanInput input;
};

std::vector<int> Numbers(const std::string& list) {
  std::vector<int> numbers;
  for (const std::string& n : Split(list, ',')) numbers.push_back(std::atoi(n.c_str()));
  return numbers;
}

PlanImage Image(const std::string& word, std::int64_t time) {
  const std::size_t eq = word.find('=');
  const std::vector<std::string> parts = Split(word.substr(eq + 3), ';');
  PlanImage image;
  image.node = std::atoi(word.c_str());
  image.whole = word.compare(eq + 1, 1, "w") == 0;
  image.tablespaces = Split(parts[0], ',');
  // Each partition's image has a timestamp of its own.
  image.timestamp = UtcText(time - image.node, "%Y%m%d%H%M%S");
  image.sequences = {1};
  image.start = time;
  std::string end;
  for (const std::string& a : parts) {
    const std::string key = a.substr(0, a.find('=')), value = a.substr(a.find('=') + 1);
    if (a == "incr" || a == "delta")
      image.backupType = a == "incr" ? kImageIncremental : kImageDelta;
    if (key == "seq") image.sequences = Numbers(value);
    if (key == "of") image.written = std::atoi(value.c_str());
    if (key == "start") image.start = UtcSeconds(value);
    if (key == "end") end = value;
  }
  image.objects = static_cast<int>(image.sequences.size());
  image.end = end.empty() ? image.start : end == "?" ? 0 : UtcSeconds(end);
  return image;
}

PlanDatabaseFacts Facts(std::istringstream& words) {
  PlanDatabaseFacts f;
  for (std::string w; words >> w;) {
    const std::size_t eq = w.find('=');
    const std::string key = w.substr(0, eq),
                      value = eq == std::string::npos ? "" : w.substr(eq + 1);
    if (w == "unknown") f.unknown = "the configuration could not be read";
    if (w == "unlisted") f.listed = false;
    if (key == "catalog") f.catalogNode = std::atoi(value.c_str());
    if (key == "host") f.catalogHost = value;
    if (key == "unattachable") f.unattachable = Numbers(value);
    if (key.rfind("on", 0) == 0)
      f.tablespacesOnNode[std::atoi(key.c_str() + 2)] = Split(value, ',');
  }
  return f;
}

// The case of `text`, its line parsed and its stop time converted in its zone.
Case Parse(const std::string& text) {
  Case c;
  PlanInput& in = c.input;
  std::vector<int> local;
  std::string line;
  for (const std::string& row : Split(text, '\n')) {
    std::istringstream words(row);
    std::string what, name;
    words >> what;
    if (what == "zone") words >> c.zone;
    if (what == "line") std::getline(words, line);
    for (int node; what == "local" && words >> node;) local.push_back(node);
    if (what == "unread" && words >> name)
      in.sessionsUnknown[name] = "the catalogue did not answer";
    if (what == "facts") {
      words >> name;
      in.facts[name] = Facts(words);
    }
    if (what == "session") {
      std::string key, time;
      words >> name >> key >> time;
      PlanSession s{AgentSessionId(key), UtcSeconds(time), {}};
      for (std::string w; words >> w;) s.images.push_back(Image(w, s.time));
      in.sessions[name].push_back(s);
    }
  }
  for (auto& [name, f] : in.facts) f.localNodes = local;
  AgentOptions options;
  ParseOptLine(line, &options, &in.items);
  for (const AgentItem& item : in.items) in.sessions[item.database];
  in.rollForward = options.rollForward;
  in.partitioned = options.partitioned != 0;
  in.host = "hostA";
  in.stopTime = options.stopTime;
  tarn::test::ZoneScope zone(c.zone);
  StopTime stop;
  if (!in.stopTime.empty() && ConvertStopTime(in.stopTime, &stop) == kStopTimeOk) {
    in.stopUtc = stop.utc;
    in.stopInstant = stop.instant;
  }
  return c;
}

// ---- the generator

constexpr char kZone[] = "CET-1CEST,M3.5.0,M10.5.0/3";
// Local stop times of the zone: the hour it shows twice, the edges of the
// hour it skips, and an ordinary day.
const std::vector<std::string> kStops = {"2025-10-26-02.30.00", "2025-10-26-02.00.00",
                                         "2025-10-26-03.00.00", "2025-03-30-01.59.59",
                                         "2025-03-30-03.00.00", "2025-06-15-12.00.00"};
// Session times around a stop instant: the second 02:30 of a repeated hour
// is one hour after the first.
const std::vector<int> kOffsets = {-172800, -86400, -3600, -1800, -1, 0, 1, 1800, 3600, 86400};
const std::vector<std::string> kDatabases = {"SAMPLE", "ALPHA", "BETA"};

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : random_(seed) {}
  std::string Case();

 private:
  struct Db {
    std::string name;
    int catalog = 0;
    std::map<int, std::vector<std::string>> spaces;  // per partition of the instance
    std::vector<std::string> keys;                   // its sessions, as the line writes them
    std::vector<std::int64_t> times;
  };
  int Pick(std::size_t n) { return static_cast<int>(random_() % n); }
  bool Chance(int percent) { return Pick(100) < percent; }
  template <class T>
  const T& One(const std::vector<T>& v) {
    return v[static_cast<std::size_t>(Pick(v.size()))];
  }
  template <class T>
  void Shuffle(std::vector<T>* v) {
    for (std::size_t i = v->size(); i > 1; --i) std::swap((*v)[i - 1], (*v)[Pick(i)]);
  }
  void Sessions(Db* db, std::int64_t stop, std::ostringstream& out);
  std::string Attributes(int type, std::int64_t time);
  void FactsOf(const std::string& name, const Db* db, std::ostringstream& out);
  std::string Item(const Db& db);
  std::string Line();

  std::mt19937_64 random_;
  int partitions_ = 1;
  std::vector<int> local_;
  std::vector<Db> dbs_;
  int number_ = 0;
  std::string stop_;
};

void Generator::Sessions(Db* db, std::int64_t stop, std::ostringstream& out) {
  std::vector<int> offsets = kOffsets;
  Shuffle(&offsets);
  std::vector<std::string> userSpaces;
  for (const auto& [node, spaces] : db->spaces)
    for (const std::string& s : spaces)
      if (s != "SYSCATSPACE") AddOnce(&userSpaces, s);
  // One backup session of two databases; no other session of this one at
  // its time, so that no two images of a partition start and are stamped alike.
  const bool shared = db != &dbs_[0] && Chance(20);
  if (shared) {
    const int first = static_cast<int>(dbs_[0].times[0] - stop);
    offsets.erase(std::remove(offsets.begin(), offsets.end(), first), offsets.end());
    offsets.insert(offsets.begin(), first);
  }
  const int count = 1 + Pick(4);
  const int oldest = *std::min_element(offsets.begin(), offsets.begin() + count);
  for (int i = 0; i < count; ++i) {
    const std::int64_t time = stop + offsets[static_cast<std::size_t>(i)];
    std::string key = UtcText(time, "%Y/%m/%d") + "-" + std::to_string(++number_);
    if (i == 0 && shared) key = dbs_[0].keys[0];
    db->keys.push_back(key);
    db->times.push_back(time);
    const bool whole = Chance(70);
    std::vector<std::string> asked = {One(userSpaces)};
    if (Chance(40)) AddOnce(&asked, One(userSpaces));
    std::vector<int> nodes;
    for (int n = 0; n < partitions_; ++n) nodes.push_back(n);
    if (Chance(25)) nodes.erase(nodes.begin() + Pick(nodes.size()));  // a partial session
    // Chains mostly start at the oldest session.
    const int type = offsets[static_cast<std::size_t>(i)] == oldest && Chance(85) ? 0 : Pick(3);
    out << "session " << db->name << ' ' << key << ' ' << UtcText(time);
    for (int node : nodes) {
      std::vector<std::string> held;
      for (const std::string& s : db->spaces[node])
        if (whole || Has(asked, s)) held.push_back(s);
      if (whole && held.size() > 1 && Chance(15)) held.erase(held.begin() + Pick(held.size()));
      if (!whole && held.empty()) continue;
      out << ' ' << node << '=' << (whole ? 'w' : 't') << ':' << Join(held)
          << Attributes(type, time);
    }
    out << '\n';
  }
}

// The attributes of an image of a session of `type` (0 full, 1 incremental,
// 2 delta) at `time`: now and then a type of its own; a lost object (the
// first, the middle or the last) or one beyond the count, with the count
// recorded or not; a window around the session's time, its end now and then
// not known.
std::string Generator::Attributes(int type, std::int64_t time) {
  static const char* const kTypes[] = {"", ";incr", ";delta"};
  std::string a = kTypes[Chance(15) ? Pick(3) : type];
  const int count = 1 + Pick(3);
  std::vector<int> found;
  for (int n = 1; n <= count; ++n) found.push_back(n);
  if (count > 1 && Chance(15))
    found.erase(found.begin() + One(std::vector<int>{0, count / 2, count - 1}));
  if (found != std::vector<int>{1}) a += ";seq=" + Join(found);
  if (Chance(60)) a += ";of=" + std::to_string(Chance(4) ? count - 1 : count);
  const std::int64_t start = time - One(std::vector<int>{0, 0, 0, 1, 1800, 3600});
  if (start != time) a += ";start=" + UtcText(start);
  const int window = One(std::vector<int>{-1, 0, 0, 0, 0, 1, 1800, 1801, 3600});
  if (window != 0) a += ";end=" + (window < 0 ? "?" : UtcText(start + window));
  return a;
}

void Generator::FactsOf(const std::string& name, const Db* db, std::ostringstream& out) {
  out << "facts " << name;
  if (Chance(3)) out << " unknown";
  if (Chance(db != nullptr ? 5 : 40)) out << " unlisted";
  const int catalog = Chance(5) ? -1 : db != nullptr ? db->catalog : Pick(partitions_);
  out << " catalog=" << catalog;
  if (!Chance(5)) out << " host=" << (Has(local_, catalog) ? "hostA" : "hostB");
  if (!local_.empty() && Chance(8)) out << " unattachable=" << One(local_);
  for (int node : local_) {
    if (Chance(25)) continue;  // DB2 could not list it
    std::vector<std::string> spaces =
        db != nullptr ? db->spaces.at(node) : std::vector<std::string>{"USERSPACE1"};
    if (spaces.size() > 1 && Chance(10)) spaces.erase(spaces.begin() + Pick(spaces.size()));
    out << " on" << node << '=' << Join(spaces);
  }
  out << '\n';
}

// One database or table-space item of `db` with its attributes.
std::string Generator::Item(const Db& db) {
  std::string item;
  if (Chance(40)) {
    item = "-dbname " + db.name;
  } else {
    std::vector<std::string> spaces = {"NOSUCH"};
    for (const auto& [node, s] : db.spaces) spaces.insert(spaces.end(), s.begin(), s.end());
    item = "-tsname " + db.name + "*" +
           (spaces.size() == 1 || Chance(6) ? spaces[0] : spaces[1 + Pick(spaces.size() - 1)]);
  }
  const int session = Pick(100);
  if (session < 22 && !db.keys.empty()) item += " -sessionID " + One(db.keys);
  if (session >= 22 && session < 26) item += " -sessionID " + One(One(dbs_).keys);
  if (session >= 26 && session < 29) item += " -sessionID 2001/01/01-7";
  if (Chance(8)) item += " -offline";
  if (Chance(6)) item += " -newdbname " + (Chance(50) ? std::string("NEWDB") : One(dbs_).name);
  return item;
}

std::string Generator::Line() {
  std::vector<Db> named = {One(dbs_)};
  if (Chance(35)) named.push_back(One(dbs_));
  if (Chance(8)) named.push_back(Db{"GHOST", 0, {}, {}, {}});
  std::vector<std::string> words;
  for (const Db& db : named)
    for (int i = Pick(3); i >= 0; --i) words.push_back(Item(db));
  if (Chance(15)) words.push_back(One(words));  // repeated as it is
  // Another database restored into one of the line's, named in lower case.
  std::string lower = named[0].name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char ch) { return ch | 0x20; });
  const std::string& other = One(dbs_).name;
  if (other != named[0].name && Chance(8))
    words.push_back("-dbname " + other + " -newdbname " + lower);
  if (Chance(10))
    words.push_back(One(words) + (Chance(50) ? " -offline" : " -sessionID " + One(dbs_[0].keys)));
  if (Chance(10))
    words.push_back(One(
        std::vector<std::string>{"-frobnicate", "junk", "-logname SAMPLE*/db2/log/S0000001.LOG"}));
  if (Chance(50)) words.push_back("-rollforward");
  if (Chance(45)) {
    const std::vector<std::string> times = {stop_, stop_, "2001-01-01-00.00.00",
                                            "2030-01-01-00.00.00", One(kStops)};
    words.push_back("-time " + One(times));
  }
  if (Chance(5)) words.push_back("-eee");
  Shuffle(&words);
  return "-restore " + Join(words, " ");
}

std::string Generator::Case() {
  std::ostringstream out;
  out << "zone " << kZone << '\n';
  stop_ = One(kStops);
  std::int64_t stop = 0;
  {
    tarn::test::ZoneScope zone(kZone);
    StopTime converted;
    ConvertStopTime(stop_, &converted);
    stop = converted.instant;
  }
  partitions_ = 1 + Pick(3);
  for (int n = 0; n < partitions_; ++n)
    if (!Chance(12)) local_.push_back(n);  // the others run on another host
  if (Chance(10)) std::reverse(local_.begin(), local_.end());
  out << "local " << Join(local_, " ") << '\n';
  std::vector<std::string> names = kDatabases;
  Shuffle(&names);
  dbs_.resize(static_cast<std::size_t>(1 + Pick(3)));
  for (std::size_t i = 0; i < dbs_.size(); ++i) {
    Db& db = dbs_[i];
    db.name = names[i];
    db.catalog = Pick(partitions_);
    for (int n = 0; n < partitions_; ++n) {
      if (n == db.catalog) db.spaces[n].push_back("SYSCATSPACE");
      db.spaces[n].push_back("USERSPACE1");
      if (Chance(60)) db.spaces[n].push_back("TSA");
      if (Chance(40)) db.spaces[n].push_back("TSB");
    }
    Sessions(&db, stop, out);
    if (Chance(3)) out << "unread " << db.name << '\n';
    FactsOf(db.name, &db, out);
  }
  FactsOf("NEWDB", nullptr, out);
  FactsOf("GHOST", nullptr, out);
  out << "line " << Line() << '\n';
  return out.str();
}

// ---- the oracle

struct Want {
  DatabasePlan plan;               // refusal: why, in the oracle's words
  std::vector<std::string> names;  // what the refusal and the notes must all name
  std::vector<std::string> anyOf;  // the refusal names one of these
  // Each newer session passed over, and what it lacks: a note names it and
  // one of these.
  std::vector<std::pair<std::string, std::vector<std::string>>> passed;
};

void Refuse(Want* w, int exitCode, const std::string& why) {
  w->plan.refusal = why;
  w->plan.exitCode = exitCode;
}

// What the items of one database ask, and the conflicts among them.
Want FromLine(const std::string& name, const AgentItems& items) {
  Want w;
  DatabasePlan& p = w.plan;
  p.name = name;
  p.whole = false;
  std::vector<std::string> sessions, targets;
  std::vector<int> onlines;
  for (const AgentItem& i : items) {
    if (i.database != name || i.kind == kItemLog) continue;
    if (!i.sessionId.empty()) AddOnce(&sessions, i.sessionId);
    if (p.newName.empty()) p.newName = i.newName;
    AddOnce(&targets, Upper(i.newName.empty() ? name : i.newName));
    if (i.kind == kItemDatabase) p.whole = true;
    if (i.kind == kItemTablespace) {
      AddOnce(&p.tablespaces, i.tablespace);
      AddOnce(&onlines, i.online);
    }
  }
  p.session = sessions.empty() ? "" : sessions[0];
  p.target = p.newName.empty() ? p.name : p.newName;
  p.online = onlines.empty() ? 1 : onlines[0];
  if (sessions.size() > 1) Refuse(&w, kExitRefused, "two sessions");
  if (targets.size() > 1) Refuse(&w, kExitRefused, "two targets");
  if (!p.whole && onlines.size() > 1) Refuse(&w, kExitRefused, "online and offline");
  return w;
}

// Databases an item of each restores into one are each refused.
void OneTargetEach(const AgentItems& items, std::vector<Want>* wants) {
  std::vector<std::vector<std::string>> into;
  for (const Want& w : *wants) {
    into.emplace_back();
    for (const AgentItem& item : items)
      if (item.database == w.plan.name && item.kind != kItemLog)
        AddOnce(&into.back(), Upper(item.newName.empty() ? item.database : item.newName));
  }
  for (std::size_t i = 0; i < into.size(); ++i)
    for (std::size_t j = 0; j < into.size(); ++j)
      for (const std::string& t : into[i])
        if (i != j && Has(into[j], t))
          Refuse(&(*wants)[i], kExitRefused, "restored into one with " + (*wants)[j].plan.name);
}

using Parts = std::vector<std::pair<int, std::vector<std::string>>>;  // node, its table spaces
struct Need {
  Parts parts;
  std::vector<int> left;
};

// The partitions DB2's facts make needed, or a refusal.
Need FromDb2(const PlanInput& in, Want* w) {
  Need need;
  const DatabasePlan& p = w->plan;
  const auto known = in.facts.find(p.target);
  if (known == in.facts.end() || !known->second.unknown.empty()) {
    Refuse(w, kExitPartitionFailed, "facts unknown");
    return need;
  }
  const PlanDatabaseFacts& f = known->second;
  if (f.localNodes.empty()) Refuse(w, kExitPartitionFailed, "no local partition");
  if (!f.listed) Refuse(w, kExitPartitionFailed, "not in the database directory");
  if (f.catalogNode < 0) Refuse(w, kExitPartitionFailed, "catalog partition not known");
  if (!p.refusal.empty()) return need;
  bool allListed = true;
  for (int node : f.localNodes) {
    const auto on = f.tablespacesOnNode.find(node);
    if (p.whole) {
      need.parts.push_back({node, {}});
      continue;
    }
    if (on == f.tablespacesOnNode.end()) {
      allListed = false;
      need.parts.push_back({node, p.tablespaces});
      continue;
    }
    std::vector<std::string> here;
    for (const std::string& t : p.tablespaces)
      if (Has(on->second, t)) here.push_back(t);
    if (here.empty())
      need.left.push_back(node);
    else
      need.parts.push_back({node, here});
  }
  for (const std::string& t : p.tablespaces) {
    bool somewhere = false;
    for (const auto& [node, spaces] : need.parts) somewhere = somewhere || Has(spaces, t);
    if (!p.whole && allListed && !somewhere) {
      Refuse(w, kExitPartitionFailed, "table space " + t + " on no partition");
      w->names.push_back(t);
      return need;
    }
  }
  for (const auto& [node, spaces] : need.parts)
    if (Has(f.unattachable, node)) {
      Refuse(w, kExitPartitionFailed, "partition " + std::to_string(node) + " unattachable");
      w->names.push_back("partition " + std::to_string(node));
      return need;
    }
  return need;
}

const PlanImage* ImageOf(const PlanSession& s, int node) {
  for (const PlanImage& image : s.images)
    if (image.node == node) return &image;
  return nullptr;
}

// Complete: its objects are exactly 1 to the count the backup recorded, or
// to the highest found where it recorded none.
bool Complete(const PlanImage& image) {
  const std::vector<int>& found = image.sequences;
  const int highest = found.empty() ? 0 : *std::max_element(found.begin(), found.end());
  std::vector<int> all(
      static_cast<std::size_t>(std::max(image.written > 0 ? image.written : highest, 0)));
  std::iota(all.begin(), all.end(), 1);
  return !all.empty() && found == all;
}

// Serves as a link of a chain: complete, and holding what is restored.
bool Holds(const PlanImage& link, bool whole, const std::vector<std::string>& spaces) {
  bool holds = Complete(link) && (!whole || link.whole);
  for (const std::string& t : spaces) holds = holds && Has(link.tablespaces, t);
  return holds;
}

// The order of a partition's images: by start, then timestamp.
std::pair<std::int64_t, std::string> Order(const PlanImage& image) {
  return {image.start, image.timestamp};
}

std::int64_t End(const PlanImage& image) {
  return image.end != 0 ? image.end : image.start;
}

// The images DB2 reads for `image`, oldest first; empty when its chain is
// broken. Its links are the database's images of its partition in `all`.
std::vector<const PlanImage*> ChainOf(const std::vector<PlanSession>& all, const PlanImage& image) {
  std::vector<const PlanImage*> chain = {&image};
  while (chain.front()->backupType != kImageFull) {
    const PlanImage& link = *chain.front();
    const PlanImage* before = nullptr;
    for (const PlanSession& s : all)
      for (const PlanImage& i : s.images)
        if (i.node == image.node && Order(i) < Order(link) &&
            (link.backupType == kImageDelta || i.backupType == kImageFull) &&
            (before == nullptr || Order(*before) < Order(i)))
          before = &i;
    if (before == nullptr) return {};
    chain.insert(chain.begin(), before);
  }
  return chain;
}

// What `s` lacks to serve, any of which its refusal or note may name: the
// partition whose image is missing, not complete, or of a chain broken or
// lacking something, and the table spaces its own image lacks; empty when it
// serves. The partitions whose image ends after the stop time go to *late.
std::vector<std::string> Lacks(const PlanInput& in, const PlanSession& s, const Need& need,
                               const DatabasePlan& p, std::vector<std::string>* late) {
  std::vector<std::string> lacks;
  for (const auto& [node, spaces] : need.parts) {
    const std::string part = "partition " + std::to_string(node);
    const PlanImage* image = ImageOf(s, node);
    if (image == nullptr) {
      lacks.push_back(part);
      continue;
    }
    if (in.stopInstant && End(*image) > *in.stopInstant) late->push_back(part);
    std::vector<const PlanImage*> chain = ChainOf(in.sessions.at(p.name), *image);
    if (chain.empty()) {
      lacks.push_back(part);
      chain = {image};  // what the image itself lacks
    }
    for (const PlanImage* link : chain)
      if (!Holds(*link, p.whole, spaces)) AddOnce(&lacks, part);
    for (const std::string& t : spaces)
      if (!Has(image->tablespaces, t)) AddOnce(&lacks, t);
  }
  for (const std::string& t : p.tablespaces) {
    bool held = false;
    for (const PlanImage& image : s.images) held = held || Has(image.tablespaces, t);
    if (p.whole && !held) AddOnce(&lacks, t);
  }
  return lacks;
}

// Holds any of what is asked: the database entry of a whole restore, or one
// of the table spaces the items name.
bool HoldsAny(const PlanSession& s, const DatabasePlan& p) {
  for (const PlanImage& image : s.images) {
    if (p.whole && image.whole) return true;
    for (const std::string& t : p.tablespaces)
      if (Has(image.tablespaces, t)) return true;
  }
  return false;
}

// The one session of the database, or a refusal.
const PlanSession* ChooseSession(const PlanInput& in, const Need& need, Want* w) {
  DatabasePlan& p = w->plan;
  const std::vector<PlanSession>& all = in.sessions.at(p.name);
  const auto later = [&](const PlanSession& s) {
    return in.stopInstant && s.time > *in.stopInstant;
  };
  if (in.sessionsUnknown.count(p.name) != 0) {
    Refuse(w, kExitPartitionFailed, "the catalogue did not answer");
    return nullptr;
  }
  if (!p.session.empty()) {
    const auto s = std::find_if(all.begin(), all.end(),
                                [&](const PlanSession& x) { return x.id == p.session; });
    if (s == all.end()) {
      Refuse(w, kExitPartitionFailed, "no such session");
      w->names.push_back(p.session);
      return nullptr;
    }
    std::vector<std::string> late;
    w->anyOf = Lacks(in, *s, need, p, &late);
    if (later(*s) || !late.empty()) {
      w->anyOf.clear();
      Refuse(w, kExitRefused, "the session is later than the stop time, or ends after it");
    } else if (!w->anyOf.empty()) {
      Refuse(w, kExitPartitionFailed, "the session lacks " + Join(w->anyOf));
    }
    return p.refusal.empty() ? &*s : nullptr;
  }
  std::vector<const PlanSession*> candidates;
  for (const PlanSession& s : all)
    if (!later(s) && HoldsAny(s, p)) candidates.push_back(&s);
  std::sort(candidates.begin(), candidates.end(), [](const PlanSession* a, const PlanSession* b) {
    return a->time != b->time ? a->time > b->time : a->id < b->id;
  });
  for (const PlanSession* s : candidates) {
    std::vector<std::string> late, lacks = Lacks(in, *s, need, p, &late);
    if (lacks.empty() && late.empty()) return s;
    lacks.insert(lacks.end(), late.begin(), late.end());
    w->passed.push_back({s->id, lacks});
  }
  if (candidates.empty()) {
    Refuse(w, in.stopInstant ? kExitRefused : kExitPartitionFailed, "no backup");
  } else {
    w->anyOf = w->passed[0].second;
    Refuse(w, kExitPartitionFailed, "the newest lacks " + Join(w->anyOf));
  }
  w->passed.clear();
  return nullptr;
}

void Finish(const PlanInput& in, const Need& need, const PlanSession& s, Want* w) {
  DatabasePlan& p = w->plan;
  const PlanDatabaseFacts& f = in.facts.at(p.target);
  p.session = s.id;
  for (const auto& [node, spaces] : need.parts) {
    const PlanImage& image = *ImageOf(s, node);
    PlannedPartition part{node, image.timestamp, image.backupType, image.objects, spaces, {}};
    for (const PlanImage* link : ChainOf(in.sessions.at(p.name), image))
      part.chain.push_back(link->timestamp);
    p.catalogFirst = p.catalogFirst || node == f.catalogNode;
    p.partitions.insert(node == f.catalogNode ? p.partitions.begin() : p.partitions.end(), part);
  }
  p.leftOut = need.left;
  const bool asked = in.rollForward > 0 && !in.partitioned;
  const bool catalogHere = Has(f.localNodes, f.catalogNode);
  p.rollForward = asked && catalogHere;
  if (p.rollForward) p.stopUtc = in.stopUtc;
  if (asked && !catalogHere && !f.catalogHost.empty()) w->names.push_back(f.catalogHost);
}

std::vector<Want> Oracle(const PlanInput& in) {
  std::vector<std::string> order;
  for (const AgentItem& item : in.items)
    if (item.kind != kItemLog) AddOnce(&order, item.database);
  std::vector<Want> wants;
  for (const std::string& name : order) wants.push_back(FromLine(name, in.items));
  OneTargetEach(in.items, &wants);
  for (Want& w : wants) {
    if (!w.plan.refusal.empty()) continue;
    const Need need = FromDb2(in, &w);
    if (!w.plan.refusal.empty()) continue;
    const PlanSession* s = ChooseSession(in, need, &w);
    if (s != nullptr) Finish(in, need, *s, &w);
  }
  return wants;
}

// ---- the comparison

// What matters of a plan, on one line; a partition's chain where it is not
// just its image.
std::string Summary(const DatabasePlan& p) {
  std::string s = p.name;
  if (!p.refusal.empty() || p.exitCode != 0) return s + " refused " + std::to_string(p.exitCode);
  s += " into " + p.target + " from " + p.session;
  s += p.whole ? " whole" : " ts " + Join(p.tablespaces) + (p.online != 0 ? "" : " offline");
  s += " parts";
  for (const PlannedPartition& part : p.partitions)
    s += " " + std::to_string(part.node) +
         (part.tablespaces.empty() ? "" : "(" + Join(part.tablespaces) + ")") +
         (part.chain != std::vector<std::string>{part.timestamp} ? "{" + Join(part.chain) + "}"
                                                                 : "");
  if (p.catalogFirst) s += " catalog-first";
  if (!p.leftOut.empty()) s += " left " + Join(p.leftOut);
  if (p.rollForward) s += " rollforward to " + (p.stopUtc.empty() ? "end" : p.stopUtc);
  return s;
}

// The reason names `what`; a partition also within a list of them.
bool Names(const std::string& text, const std::string& what) {
  if (what.rfind("partition ", 0) != 0) return text.find(what) != std::string::npos;
  // Compiled once: a regular expression costs more to build than to run.
  static const std::regex list("[Pp]artitions? ((?:[0-9]+(?:, | and ))*[0-9]+)"), number("[0-9]+");
  for (std::sregex_iterator m(text.begin(), text.end(), list), end; m != end; ++m) {
    const std::string nodes = (*m)[1];
    for (std::sregex_iterator n(nodes.begin(), nodes.end(), number); n != end; ++n)
      if (n->str() == what.substr(10)) return true;
  }
  return false;
}

// What the plan breaks whatever the oracle says: one session or a refusal,
// exactly what was asked, only images of its session, none later than the
// stop time nor ending after it.
std::vector<std::string> Violations(const PlanInput& in, const DatabasePlan& p) {
  std::vector<std::string> bad;
  const auto fail = [&](const std::string& why) { bad.push_back(p.name + ": " + why); };
  if (p.refusal.empty() != (p.exitCode == 0))
    fail("a refusal without an exit code, or one without");
  if (!p.refusal.empty()) {
    if (!p.partitions.empty() || p.rollForward) fail("refused, yet partitions or a roll-forward");
    return bad;
  }
  const auto sessions = in.sessions.find(p.name);
  const auto facts = in.facts.find(p.target);
  if (sessions == in.sessions.end() || facts == in.facts.end())
    return {p.name + ": a database or target the line does not name"};
  const std::vector<PlanSession>& all = sessions->second;
  const auto s =
      std::find_if(all.begin(), all.end(), [&](const PlanSession& x) { return x.id == p.session; });
  if (s == all.end()) return {p.name + ": restored from no session of it"};
  if (p.catalogNode != facts->second.catalogNode) fail("not DB2's catalog partition");
  if (in.stopInstant && s->time > *in.stopInstant) fail("a session later than the stop time");
  std::vector<std::string> restored;
  for (const PlannedPartition& part : p.partitions) {
    const PlanImage* image = ImageOf(*s, part.node);
    if (image == nullptr || image->timestamp != part.timestamp ||
        image->backupType != part.backupType || image->objects != part.objects ||
        (p.whole && !image->whole))
      fail("partition " + std::to_string(part.node) + " without its image in the session");
    else if (in.stopInstant && End(*image) > *in.stopInstant)
      fail("partition " + std::to_string(part.node) + " ends after the stop time");
    for (const std::string& t : part.tablespaces) {
      AddOnce(&restored, t);
      if (image != nullptr && !Has(image->tablespaces, t)) fail("table space " + t + " not held");
    }
  }
  for (const AgentItem& item : in.items) {
    if (item.database != p.name || item.kind == kItemLog) continue;
    if (!item.sessionId.empty() && item.sessionId != p.session) fail("not the named session");
    if (item.kind == kItemDatabase && !p.whole) fail("asked whole, restored in part");
    if (item.kind == kItemTablespace && !p.whole && !Has(restored, item.tablespace))
      fail("table space " + item.tablespace + " not restored");
  }
  if (p.whole && p.partitions.size() != facts->second.localNodes.size())
    fail("not every local partition of a whole database");
  return bad;
}

// Everything the plan of `text` gets wrong: against the row's expected
// summaries when given, else against the oracle.
std::string Check(const std::string& text, const std::string* row) {
  const Case c = Parse(text);
  const RestorePlan got = PlanRestore(c.input);
  const std::vector<Want> wants = Oracle(c.input);
  std::string problems, summaries, shown;
  const auto problem = [&](const std::string& what) { problems += what + "\n"; };
  if (PlanText(got) != PlanText(PlanRestore(c.input))) problem("the same input gave another plan");
  if (got.databases.size() != wants.size()) problem("not one plan per database of the line");
  for (std::size_t i = 0; i < got.databases.size(); ++i) {
    const DatabasePlan& p = got.databases[i];
    for (const std::string& v : Violations(c.input, p)) problem(v);
    summaries += Summary(p) + "\n";
    shown += Summary(p) + "\n" + (p.refusal.empty() ? "" : "  refusal: " + p.refusal + "\n");
    for (const std::string& note : p.notes) shown += "  note: " + note + "\n";
    if (i >= wants.size()) continue;
    const Want& w = wants[i];
    if (Summary(w.plan) != Summary(p)) continue;
    const std::string said = p.refusal + "\n" + Join(p.notes, "\n");
    for (const std::string& name : w.names)
      if (!Names(said, name)) problem(p.name + ": says nothing of " + name);
    if (!w.anyOf.empty() && std::none_of(w.anyOf.begin(), w.anyOf.end(),
                                         [&](const std::string& x) { return Names(p.refusal, x); }))
      problem(p.name + ": the refusal names none of " + Join(w.anyOf));
    for (const auto& [id, lacks] : w.passed)
      if (std::none_of(p.notes.begin(), p.notes.end(), [&](const std::string& note) {
            return Names(note, id) && std::any_of(lacks.begin(), lacks.end(),
                                                  [&](const auto& x) { return Names(note, x); });
          }))
        problem(p.name + ": no note names " + id + " with one of " + Join(lacks));
  }
  std::string oracle;
  for (const Want& w : wants) oracle += Summary(w.plan) + "\n";
  if (row != nullptr && summaries != *row) problem("the plan is not the row's");
  if (row != nullptr && oracle != *row) problem("the oracle is not the row's");
  if (row == nullptr && summaries != oracle) problem("the plan is not the oracle's");
  if (problems.empty()) return "";
  return problems + "case:\n" + text + "oracle:\n" + oracle + "plan:\n" + shown;
}

// ---- the table

// Sessions 2025/06/01-1 (A) and 2025/06/10-2 (B) of SAMPLE on partitions 0
// and 1, catalog partition 0; B lacks partition 1.
constexpr char kTwoPartitions[] =
    "local 0 1\n"
    "session SAMPLE 2025/06/01-1 2025-06-01T10:00:00 0=w:SYSCATSPACE,USERSPACE1 "
    "1=w:USERSPACE1\n"
    "session SAMPLE 2025/06/10-2 2025-06-10T10:00:00 0=w:SYSCATSPACE,USERSPACE1\n"
    "facts SAMPLE catalog=0 host=hostA on0=SYSCATSPACE,USERSPACE1 on1=USERSPACE1\n";
constexpr char kA[] = "2025/06/01 0001";

// Database SAMPLE of three partitions, catalog partition 1: A whole, the
// newer B lacks partition 2, C holds USERSPACE1 alone. PART: TS0 lies on
// partition 0, TS1 on 0 and 1; D holds TS0, E holds TS1 of partition 1.
constexpr char kThreePartitions[] =
    "session SAMPLE 2025/06/01-1 2025-06-01T10:00:00 0=w:USERSPACE1 "
    "1=w:SYSCATSPACE,USERSPACE1 2=w:USERSPACE1\n"
    "session SAMPLE 2025/06/10-2 2025-06-10T10:00:00 0=w:USERSPACE1 1=w:SYSCATSPACE,USERSPACE1\n"
    "session SAMPLE 2025/06/11-3 2025-06-11T10:00:00 0=t:USERSPACE1 1=t:USERSPACE1 "
    "2=t:USERSPACE1\n"
    "facts SAMPLE catalog=1 host=hostA\n"
    "facts OTHER catalog=1 host=hostA\n"
    "session PART 2025/06/12-4 2025-06-12T10:00:00 0=t:TS0\n"
    "session PART 2025/06/13-5 2025-06-13T10:00:00 1=t:TS1\n"
    "facts PART catalog=1 host=hostA on0=SYSCATSPACE,TS0,TS1 on1=SYSCATSPACE,TS1 on2=SYSCATSPACE\n";

// SAMPLE of one partition and its full session A.
const std::string kOneA =
    "local 0\nfacts SAMPLE catalog=0 host=hostA\n"
    "session SAMPLE 2025/06/01-1 2025-06-01T10:00:00 0=w:SYSCATSPACE\n";
// Then B, an incremental image of whose objects 1 and 2 were found, with
// the attributes `b`; C a delta image.
std::string Lost(const std::string& b) {
  return kOneA + "session SAMPLE 2025/06/05-2 2025-06-05T10:00:00 0=w:SYSCATSPACE;incr;seq=1,2" +
         b + "\nsession SAMPLE 2025/06/10-3 2025-06-10T10:00:00 0=w:SYSCATSPACE;delta\n";
}
// Then B, an online image from 09:00 to 11:00.
const std::string kOnline = kOneA +
                            "session SAMPLE 2025/06/10-2 2025-06-10T10:00:00 "
                            "0=w:SYSCATSPACE;start=2025-06-10T09:00:00;end=2025-06-10T11:00:00\n";

struct Row {
  const char* what;
  std::string text;
  std::string plan;  // the summary of each database's plan, a line each
};

const std::string k3 = std::string(kThreePartitions) + "local 0 1 2\n";
const std::string k3Other = std::string(kThreePartitions) + "local 0 2\n";

const Row kRows[] = {
    {"F1: an unnamed table-space item takes the session another item names",
     std::string(kTwoPartitions) +
         "line -restore -tsname SAMPLE*SYSCATSPACE -sessionID 2025/06/01-1 -tsname "
         "SAMPLE*USERSPACE1",
     "SAMPLE into SAMPLE from " + std::string(kA) +
         " ts SYSCATSPACE,USERSPACE1 parts 0(SYSCATSPACE,USERSPACE1) 1(USERSPACE1) "
         "catalog-first\n"},
    {"F2: a database asked twice, once with a session, is one database from it",
     std::string(kTwoPartitions) + "line -restore -dbname SAMPLE -sessionID 2025/06/01-1 -dbname "
                                   "SAMPLE",
     "SAMPLE into SAMPLE from " + std::string(kA) + " whole parts 0 1 catalog-first\n"},
    {"F3: a named session later than the stop time",
     std::string(kTwoPartitions) +
         "line -restore -dbname SAMPLE -sessionID 2025/06/10-2 -rollforward -time "
         "2025-06-05-00.00.00",
     "SAMPLE refused 1\n"},
    {"F6: a table space on partition 1 only, from a whole session",
     "local 0 1\n"
     "session TSDB 2025/06/01-1 2025-06-01T10:00:00 0=w:SYSCATSPACE,USERSPACE1 "
     "1=w:USERSPACE1,ONLY1\n"
     "facts TSDB catalog=0 host=hostA on0=SYSCATSPACE,USERSPACE1 on1=USERSPACE1,ONLY1\n"
     "line -restore -tsname TSDB*ONLY1",
     "TSDB into TSDB from " + std::string(kA) + " ts ONLY1 parts 1(ONLY1) left 0\n"},
    {"F7: a table space the database lacks, asked with the whole database",
     std::string(kTwoPartitions) + "line -restore -tsname SAMPLE*NOSUCH -dbname SAMPLE",
     "SAMPLE refused 2\n"},
    {"F8: a session of another database, the database asked again",
     "local 0\n"
     "session ALPHA 2025/06/01-1 2025-06-01T10:00:00 0=w:SYSCATSPACE\n"
     "session BETA 2025/06/02-2 2025-06-02T10:00:00 0=w:SYSCATSPACE\n"
     "session BETA 2025/06/03-3 2025-06-03T10:00:00 0=t:SYSCATSPACE\n"
     "facts ALPHA catalog=0 host=hostA\nfacts BETA catalog=0 host=hostA\n"
     "line -restore -dbname BETA -sessionID 2025/06/01-1 -dbname BETA",
     "BETA refused 2\n"},
    {"F8: a table-space session named for the whole database",
     "local 0\nsession BETA 2025/06/02-2 2025-06-02T10:00:00 0=w:SYSCATSPACE\n"
     "session BETA 2025/06/03-3 2025-06-03T10:00:00 0=t:SYSCATSPACE\n"
     "facts BETA catalog=0 host=hostA\n"
     "line -restore -dbname BETA -sessionID 2025/06/03-3 -dbname BETA",
     "BETA refused 2\n"},
    {"the newest session lacks a partition: the newest that serves, with a note",
     k3 + "line -restore -dbname SAMPLE",
     "SAMPLE into SAMPLE from " + std::string(kA) + " whole parts 1 0 2 catalog-first\n"},
    {"the stop time's newest session lacks a partition",
     k3 + "line -restore -dbname SAMPLE -rollforward -time 2025-06-10-12.00.00",
     "SAMPLE into SAMPLE from " + std::string(kA) +
         " whole parts 1 0 2 catalog-first rollforward to 2025-06-10-12.00.00.000000\n"},
    {"a table space of the whole database not in the newer session",
     "local 0\nsession SAMPLE 2025/06/01-1 2025-06-01T10:00:00 0=w:SYSCATSPACE,USERSPACE1\n"
     "session SAMPLE 2025/06/10-2 2025-06-10T10:00:00 0=w:SYSCATSPACE\n"
     "facts SAMPLE catalog=0 host=hostA\n"
     "line -restore -dbname SAMPLE -tsname SAMPLE*USERSPACE1",
     "SAMPLE into SAMPLE from " + std::string(kA) + " whole parts 0 catalog-first\n"},
    {"a table-space item names the whole database's session",
     k3 + "line -restore -dbname SAMPLE -tsname SAMPLE*USERSPACE1 -sessionID 2025/06/01-1",
     "SAMPLE into SAMPLE from " + std::string(kA) + " whole parts 1 0 2 catalog-first\n"},
    {"the whole database and its table space name two sessions",
     k3 + "line -restore -dbname SAMPLE -sessionID 2025/06/01-1 -tsname SAMPLE*USERSPACE1 "
          "-sessionID 2025/06/10-2",
     "SAMPLE refused 1\n"},
    {"a table-space image serves a table-space restore",
     k3 + "line -restore -tsname SAMPLE*USERSPACE1",
     "SAMPLE into SAMPLE from 2025/06/11 0003 ts USERSPACE1 parts 1(USERSPACE1) 0(USERSPACE1) "
     "2(USERSPACE1) catalog-first\n"},
    {"no partition on this host",
     std::string(kThreePartitions) + "local\nline -restore -dbname SAMPLE -sessionID 2025/06/01-1",
     "SAMPLE refused 2\n"},
    {"a partition DB2 will not switch to",
     k3 + "facts SAMPLE catalog=1 host=hostA unattachable=2\nline -restore -dbname SAMPLE "
          "-sessionID 2025/06/01-1",
     "SAMPLE refused 2\n"},
    {"the catalog partition on another host: its restore rolls forward",
     k3Other + "facts SAMPLE catalog=1 host=hostB\n"
               "line -restore -dbname SAMPLE -sessionID 2025/06/01-1 -rollforward",
     "SAMPLE into SAMPLE from " + std::string(kA) + " whole parts 0 2\n"},
    {"a table space on one partition only, rolled forward from the left-out catalog partition",
     k3 + "line -restore -tsname PART*TS0 -rollforward",
     "PART into PART from 2025/06/12 0004 ts TS0 parts 0(TS0) left 1,2 rollforward to end\n"},
    {"a new name in the directory, the source not",
     k3 + "facts SAMPLE unlisted catalog=1\n"
          "line -restore -dbname SAMPLE -sessionID 2025/06/01-1 -newdbname OTHER",
     "SAMPLE into OTHER from " + std::string(kA) + " whole parts 1 0 2 catalog-first\n"},
    {"two databases restored into one",
     k3 + "line -restore -dbname SAMPLE -newdbname PART "
          "-tsname PART*TS0",
     "SAMPLE refused 1\nPART refused 1\n"},
    {"table-space items online and offline",
     k3 + "line -restore -tsname PART*TS0 -offline -tsname PART*TS1", "PART refused 1\n"},
    {"an item repeated as it is, and a second database refused alone",
     k3 + "line -restore -tsname PART*TS0 -offline -tsname PART*TS0 -offline -dbname SAMPLE "
          "-sessionID 2025/06/10-2",
     "PART into PART from 2025/06/12 0004 ts TS0 offline parts 0(TS0) left 1,2\n"
     "SAMPLE refused 2\n"},
    // In a zone with daylight saving the local 02:30 of 26 October is shown
    // twice; the stop time is its earlier instant, 00:30 UTC. A session at
    // the second one (01:30 UTC) is later; one at 00:30 UTC is not.
    {"the hour shown twice: a session at its second instant is later",
     std::string("zone ") + kZone +
         "\nlocal 0\nsession SAMPLE 2025/10/26-1 2025-10-26T01:30:00 0=w:SYSCATSPACE\n"
         "facts SAMPLE catalog=0 host=hostA\n"
         "line -restore -dbname SAMPLE -rollforward -time 2025-10-26-02.30.00",
     "SAMPLE refused 1\n"},
    {"the hour shown twice: a session at its first instant",
     std::string("zone ") + kZone +
         "\nlocal 0\nsession SAMPLE 2025/10/26-1 2025-10-26T00:30:00 0=w:SYSCATSPACE\n"
         "session SAMPLE 2025/10/26-2 2025-10-26T01:30:00 0=w:SYSCATSPACE\n"
         "facts SAMPLE catalog=0 host=hostA\n"
         "line -restore -dbname SAMPLE -rollforward -time 2025-10-26-02.30.00",
     "SAMPLE into SAMPLE from 2025/10/26 0001 whole parts 0 catalog-first rollforward to "
     "2025-10-26-00.30.00.000000\n"},
    {"an image that lacks its last object of the count recorded, and a delta on it: the older "
     "session",
     Lost(";of=3") + "line -restore -dbname SAMPLE",
     "SAMPLE into SAMPLE from " + std::string(kA) + " whole parts 0 catalog-first\n"},
    {"an image that lacks its last object of the count recorded, named",
     Lost(";of=3") + "line -restore -dbname SAMPLE -sessionID 2025/06/05-2", "SAMPLE refused 2\n"},
    {"no count recorded: the objects up to the highest found are the image",
     Lost("") + "line -restore -dbname SAMPLE",
     "SAMPLE into SAMPLE from 2025/06/10 0003 whole parts "
     "0{20250601100000,20250605100000,20250610100000} catalog-first\n"},
    {"an incremental image of partition 1 whose full image is gone",
     "local 0 1\nfacts SAMPLE catalog=0 host=hostA\n"
     "session SAMPLE 2025/06/01-1 2025-06-01T10:00:00 0=w:SYSCATSPACE\n"
     "session SAMPLE 2025/06/10-2 2025-06-10T10:00:00 0=w:SYSCATSPACE;incr 1=w:USERSPACE1;incr\n"
     "line -restore -dbname SAMPLE",
     "SAMPLE refused 2\n"},
    {"an incremental builds on the latest full image, a delta on the latest image",
     "local 0 1\nfacts SAMPLE catalog=0 host=hostA\n"
     "session SAMPLE 2025/06/01-1 2025-06-01T10:00:00 0=w:SYSCATSPACE 1=w:USERSPACE1\n"
     "session SAMPLE 2025/06/05-2 2025-06-05T10:00:00 0=w:SYSCATSPACE;incr 1=w:USERSPACE1\n"
     "session SAMPLE 2025/06/08-3 2025-06-08T10:00:00 0=w:SYSCATSPACE;incr "
     "1=w:USERSPACE1;delta\n"
     "session SAMPLE 2025/06/10-4 2025-06-10T10:00:00 0=w:SYSCATSPACE;delta 1=w:USERSPACE1;incr\n"
     "line -restore -dbname SAMPLE",
     "SAMPLE into SAMPLE from 2025/06/10 0004 whole parts "
     "0{20250601100000,20250608100000,20250610100000} 1{20250605095959,20250610095959} "
     "catalog-first\n"},
    {"a delta builds on the image that started last before it, not the one stamped last",
     kOneA + "session SAMPLE 2025/06/10-2 2025-06-10T10:00:00 "
             "0=w:SYSCATSPACE;incr;start=2025-06-10T07:00:00\n"
             "session SAMPLE 2025/06/10-3 2025-06-10T09:00:00 "
             "0=w:SYSCATSPACE;start=2025-06-10T08:00:00\n"
             "session SAMPLE 2025/06/11-4 2025-06-11T10:00:00 0=w:SYSCATSPACE;delta\n"
             "line -restore -dbname SAMPLE",
     "SAMPLE into SAMPLE from 2025/06/11 0004 whole parts 0{20250610090000,20250611100000} "
     "catalog-first\n"},
    {"a stop time inside the newest image's window: the older session",
     kOnline + "line -restore -dbname SAMPLE -rollforward -time 2025-06-10-10.30.00",
     "SAMPLE into SAMPLE from " + std::string(kA) +
         " whole parts 0 catalog-first rollforward to 2025-06-10-10.30.00.000000\n"},
    {"a stop time at the end of the newest image's window",
     kOnline + "line -restore -dbname SAMPLE -rollforward -time 2025-06-10-11.00.00",
     "SAMPLE into SAMPLE from 2025/06/10 0002 whole parts 0 catalog-first rollforward to "
     "2025-06-10-11.00.00.000000\n"},
    {"a stop time inside the named session's image window",
     std::string(kOnline) +
         "line -restore -dbname SAMPLE -sessionID 2025/06/10-2 -rollforward -time "
         "2025-06-10-10.30.00",
     "SAMPLE refused 1\n"},
};

TEST(RestorePlan, FixedRowsThenGeneratedCasesFollowTheRules) {
  for (const Row& row : kRows) {
    const std::string problems = Check(row.text + "\n", &row.plan);
    EXPECT_TRUE(problems.empty()) << row.what << "\n" << problems;
  }
  const std::uint64_t seed = tarn::test::EnvNumber("KESTREL_PLAN_SEED", 49);
  const std::uint64_t cases = tarn::test::EnvNumber("KESTREL_PLAN_CASES", 3000);
  std::uint64_t failed = 0;
  for (std::uint64_t k = 0; k < cases; ++k) {
    const std::string text = Generator(seed + k).Case();
    const std::string problems = Check(text, nullptr);
    if (problems.empty()) continue;
    if (++failed <= 3)
      ADD_FAILURE() << "replay: KESTREL_PLAN_SEED=" << seed + k << " KESTREL_PLAN_CASES=1\n"
                    << problems;
  }
  EXPECT_EQ(failed, 0u);
}

}  // namespace
