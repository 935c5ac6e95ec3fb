// Backup and restore of one partition by the stand-in DB2.
#include "db2/engine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "db2/image.h"
#include "db2/session.h"
#include "db2/sqluv.h"
#include "db2/store.h"
#include "db2/util.h"

#ifndef TARN_DB2_SESSION_PROGRAM
#define TARN_DB2_SESSION_PROGRAM "db2standin-session"
#endif

namespace db2sim {
namespace {

constexpr const char* kStateEntry = "#state";

struct Failure {
  int sqlcode;
  std::string message;
};

std::string SessionProgram() {
  if (const char* p = std::getenv("TARN_DB2_SESSION_PROGRAM"); p != nullptr && *p != '\0') return p;
  return TARN_DB2_SESSION_PROGRAM;
}

// One running session process; killed and reaped when the object goes.
class SessionProc {
 public:
  SessionProc(const std::string& program, const std::vector<std::string>& env) {
    // One socket serves as the session's standard input and output; a socket
    // (unlike a pipe) lets the parent write to a crashed session without SIGPIPE.
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
      throw Error("socketpair failed");
    Fd mine(sv[0]), theirs(sv[1]);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_ = ::fork();
    if (pid_ < 0) throw Error("fork failed");
    if (pid_ == 0) {
      ::dup2(theirs.get(), 0);
      ::dup2(theirs.get(), 1);
      ::execve(program.c_str(), argv, envp.data());
      ::_exit(127);
    }
    sock_ = std::move(mine);
  }
  SessionProc(const SessionProc&) = delete;
  SessionProc& operator=(const SessionProc&) = delete;
  ~SessionProc() { Kill(); }

  bool Send(const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0 && sock_.get() >= 0) {
      ssize_t n = ::send(sock_.get(), p, left, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    return left == 0;
  }

  // The next answer line, or empty when the session ended or stayed silent
  // past the deadline (then it is killed).
  std::optional<std::string> Line(std::int64_t deadlineMs) {
    for (;;) {
      if (std::size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      if (buf_.size() > 4096) return std::nullopt;
      std::int64_t left = deadlineMs - NowMs();
      if (left <= 0) {
        timedOut_ = true;
        Kill();
        return std::nullopt;
      }
      pollfd p{sock_.get(), POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) continue;
      char chunk[512];
      ssize_t n = ::read(sock_.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Waits for the exit until the deadline, then kills. True when the
  // process exited normally.
  bool Reap(std::int64_t deadlineMs) {
    sock_.reset();
    if (pid_ > 0) {
      int status = 0;
      if (WaitOrKill(pid_, deadlineMs, status) == ChildEnd::kExited) {
        exitedNormally_ = WIFEXITED(status);
      }
      pid_ = -1;
    }
    return exitedNormally_;
  }

  void Kill() {
    if (pid_ > 0) {
      KillAndReap(pid_);
      pid_ = -1;
    }
  }
  bool timedOut() const { return timedOut_; }

 private:
  pid_t pid_ = -1;
  Fd sock_;
  std::string buf_;
  bool timedOut_ = false;
  bool exitedNormally_ = false;
};

// Parses "<word> <n> [<m>]"; empty when the line is not of that form.
std::optional<std::pair<long long, long long>> Answer(const std::optional<std::string>& line,
                                                      const std::string& word) {
  if (!line || line->rfind(word + " ", 0) != 0) return std::nullopt;
  const char* p = line->c_str() + word.size() + 1;
  char* end = nullptr;
  long long a = std::strtoll(p, &end, 10);
  if (end == p) return std::nullopt;
  long long b = 0;
  if (*end == ' ') {
    const char* q = end + 1;
    b = std::strtoll(q, &end, 10);
    if (end == q) return std::nullopt;
  }
  if (*end != '\0') return std::nullopt;
  return std::make_pair(a, b);
}

Failure Silent(const SessionProc& s, int index, const char* phase) {
  return {kSqlVendorError,
          "session " + std::to_string(index) +
              (s.timedOut() ? " did not answer in time during " : " ended without answer during ") +
              phase};
}

// Seconds a partition's clock is moved by: its item of the setting
// TARN_DB2_CLOCK_SKEW ("<node>=<seconds>" items separated by commas), as when
// the backups of partitions straddle a second or run on hosts whose clocks
// differ.
std::time_t ClockSkew(int node) {
  const char* skew = std::getenv("TARN_DB2_CLOCK_SKEW");
  return skew != nullptr ? FindSetting(skew, ',', std::to_string(node)).value_or(0) : 0;
}

// A time as an image timestamp: local time, "YYYYMMDDhhmmss".
std::string LocalStamp(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y%m%d%H%M%S", &tm);
  return b;
}

// An image timestamp as seconds since the epoch; none when it does not read.
std::optional<std::time_t> EpochOfLocal(const std::string& timestamp) {
  std::tm tm{};
  char rest = 0;
  if (std::sscanf(timestamp.c_str(), "%4d%2d%2d%2d%2d%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &rest) != 6)
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

// A time as a roll-forward's stop time is compared with: UTC,
// "YYYY-MM-DD-hh.mm.ss"; empty when it cannot be shown.
std::string UtcText(std::int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  if (::gmtime_r(&t, &utc) == nullptr) return {};
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%d-%H.%M.%S", &utc);
  return b;
}

void SleepToNextSecond() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A millisecond past the turn, so that time() has turned too.
  timespec left{0, 1000000000L - now.tv_nsec + 1000000L};
  if (left.tv_nsec >= 1000000000L) {
    left.tv_sec = 1;
    left.tv_nsec -= 1000000000L;
  }
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// The timestamp of a new backup of the partition: now, with the partition's
// clock skew. Image timestamps count seconds, so it is never one an earlier
// backup of the partition was given: in the second of the last one it waits
// for the next second; behind it (a clock set back) it takes the second
// after it. `wall` is the wall clock's second it was taken at.
std::string TakeTimestamp(const Store& store, const std::string& instance, const std::string& db,
                          int node, std::time_t& wall) {
  const Fd lock = store.LockBackupHistory(instance, db, node);
  BackupHistory h = store.ReadBackupHistory(instance, db, node);
  const std::optional<std::time_t> last = EpochOfLocal(h.taken);
  wall = std::time(nullptr);
  std::time_t t = wall + ClockSkew(node);
  if (last && t == *last) {
    SleepToNextSecond();
    wall = std::time(nullptr);
    t = wall + ClockSkew(node);
  }
  if (last && t <= *last) t = *last + 1;
  h.taken = LocalStamp(t);
  store.WriteBackupHistory(instance, db, node, h);
  return h.taken;
}

std::string Sequence(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "%03d", i + 1);
  return b;
}

// A work folder under the state root, removed with everything in it.
class WorkDir {
 public:
  explicit WorkDir(const std::string& root) {
    static int counter = 0;
    path_ = root + "/work/" + std::to_string(::getpid()) + "." + std::to_string(++counter);
    RemoveTree(path_);
    MakeDirs(path_);
  }
  ~WorkDir() { RemoveTree(path_); }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Checked {
  Store store;
  Instance instance;
  Database db;
};

// The checks both directions make before any session starts.
// With `mayCreate` a missing database or partition passes (a restore makes it).
std::optional<Failure> Check(const std::string& instance, const std::string& alias, int node,
                             const std::string& library, int sessions, int bufferSize,
                             std::optional<Checked>& out, bool mayCreate = false) {
  Store store(StateRoot());
  if (!IsSafeName(instance) || !Exists(store.root() + "/instances/" + instance + "/instance.cfg"))
    return Failure{kSqlBadParameter, "unknown instance \"" + instance + "\""};
  Instance inst = store.ReadInstance(instance);
  if (!inst.started) return Failure{kSqlNotStarted, "instance " + instance + " is not started"};
  if (!IsSafeName(alias) || alias.size() > 8)
    return Failure{kSqlBadParameter, "bad database name \"" + alias + "\""};
  Database db{alias, {}, node, false};
  if (store.HasDatabase(instance, alias))
    db = store.ReadDatabase(instance, alias);
  else if (!mayCreate)
    return Failure{kSqlDbNotFound, "database \"" + alias + "\" not found"};
  bool hasNode = false;
  for (int n : db.partitions) hasNode |= n == node;
  if (!hasNode && !mayCreate)
    return Failure{kSqlDbNotFound, "database has no partition " + std::to_string(node)};
  if (library.empty() || library[0] != '/')
    return Failure{kSqlBadParameter, "media target is not an absolute library path"};
  if (sessions < 1 || sessions > 999) return Failure{kSqlBadParameter, "bad session count"};
  if (bufferSize < 1 || bufferSize > (64 << 20))
    return Failure{kSqlBadParameter, "bad buffer size"};
  out.emplace(Checked{store, inst, db});
  return std::nullopt;
}

std::string TableSpaceOf(const PayloadPart& entry) {
  return entry.name.substr(0, entry.name.find('/'));
}

// A table space of `names` that `present` lacks.
std::optional<Failure> Uncovered(const std::vector<std::string>& names,
                                 const std::vector<std::string>& present) {
  for (const auto& name : names)
    if (std::find(present.begin(), present.end(), name) == present.end())
      return Failure{kSqlNoTableSpace, "table space " + name + " not found"};
  return std::nullopt;
}

// Keeps the entries of the named table spaces (all for none) and the state.
void KeepOnly(std::vector<PayloadPart>& entries, const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::erase_if(entries, [&](const PayloadPart& e) {
    return e.name != kStateEntry &&
           std::find(names.begin(), names.end(), TableSpaceOf(e)) == names.end();
  });
}

// Keeps the entries of the named table spaces; every name must be there.
std::optional<Failure> KeepTableSpaces(std::vector<PayloadPart>& entries,
                                       const std::vector<std::string>& names) {
  std::vector<std::string> present;
  for (const auto& e : entries) present.push_back(TableSpaceOf(e));
  if (auto f = Uncovered(names, present)) return f;
  KeepOnly(entries, names);
  return std::nullopt;
}

Result Fail(const Failure& f, const std::string& log, const char* call) {
  LogCall(log, call, "sqlcode=" + std::to_string(f.sqlcode) + " " + f.message);
  return Result{f.sqlcode, f.message, {}, 0, 0};
}

// Ends every live session with the same decision and collects the answers;
// *ended counts the sessions whose end may have gone through (it succeeded,
// or the session gave no answer). The sessions end side by side, so they
// share one deadline: sessions that hang cost one time-out between them, not
// one each.
std::optional<Failure> EndAll(std::vector<std::unique_ptr<SessionProc>>& procs,
                              const std::vector<bool>& live, bool commit, int timeoutMs,
                              int firstIndex, int* ended = nullptr) {
  std::optional<Failure> failure;
  if (ended != nullptr) *ended = 0;
  for (std::size_t i = 0; i < procs.size(); ++i)
    if (live[i]) procs[i]->Send(commit ? "commit\n" : "abort\n");
  const std::int64_t deadline = NowMs() + timeoutMs;
  for (std::size_t i = 0; i < procs.size(); ++i) {
    if (!live[i]) continue;
    auto a = Answer(procs[i]->Line(deadline), "end");
    if ((!a || a->first == 0) && ended != nullptr) ++*ended;
    if (!a && !failure)
      failure = Silent(*procs[i], firstIndex + static_cast<int>(i), "sqluvend");
    else if (a && a->first != 0 && !failure)
      failure = Failure{kSqlVendorError, "sqluvend of session " + std::to_string(firstIndex + i) +
                                             " answered " + std::to_string(a->first)};
  }
  const std::int64_t exitDeadline = NowMs() + timeoutMs;
  for (auto& p : procs) p->Reap(exitDeadline);
  return failure;
}

// Gives up the image a failed backup left partly committed: one delete
// session calls sqluvdel for it. What it answers changes nothing for the
// backup, which has failed either way; the session logs the answer.
void GiveUpImage(const std::string& program, const std::vector<std::string>& env,
                 const SessionRequest& request, int timeoutMs) {
  SessionProc proc(program, env);
  proc.Send(EncodeSessionRequest(request));
  proc.Line(NowMs() + timeoutMs);
  proc.Reap(NowMs() + timeoutMs);
}

// The write counts of the table spaces a backup covers, read before their
// content is, so that a write the image may miss is never marked as in it.
BackupMarks MarksNow(const Store& store, const BackupRequest& req, const std::string& timestamp) {
  BackupMarks m{timestamp, {}};
  const std::vector<std::string> names = req.tableSpaces.empty()
                                             ? store.TableSpaces(req.instance, req.alias, req.node)
                                             : req.tableSpaces;
  for (const auto& ts : names)
    m.counts[ts] = store.Modifications(req.instance, req.alias, req.node, ts);
  return m;
}

// Leaves out the table spaces unchanged since the image `base` marks.
void KeepChanged(std::vector<PayloadPart>& entries, const BackupMarks& now,
                 const BackupMarks& base) {
  std::erase_if(entries, [&](const PayloadPart& e) {
    const auto was = base.counts.find(TableSpaceOf(e));
    const auto is = now.counts.find(TableSpaceOf(e));
    return was != base.counts.end() && is != now.counts.end() && was->second == is->second;
  });
}

// Lays the image of a backup out in `dir`: its content (for an incremental or
// delta image the changes since the image it builds on), its state entry,
// and per session its share header and where the share's bytes lie
// (obj.<n>). Sets the payload's size and the marks the backup records once
// it succeeds.
std::optional<Failure> LayOutImage(const Checked& c, const BackupRequest& req,
                                   const std::string& timestamp, const std::string& dir,
                                   std::uint64_t& bytes, BackupMarks& marks) {
  marks = MarksNow(c.store, req, timestamp);
  ShareHeader image;
  image.node = req.node;
  image.timestamp = timestamp;
  image.type = static_cast<std::uint8_t>(req.level);
  auto entries = c.store.Snapshot(req.instance, req.alias, req.node);
  if (auto f = KeepTableSpaces(entries, req.tableSpaces)) return f;
  if (req.level != kImageFull) {
    const BackupHistory h = c.store.ReadBackupHistory(req.instance, req.alias, req.node);
    const BackupMarks& base = req.level == kImageIncremental ? h.full : h.last;
    if (base.timestamp.empty())
      return Failure{kSqlNoFullBackup, "partition " + std::to_string(req.node) +
                                           " has no full backup for the image to build on"};
    if (base.timestamp >= timestamp)
      return Failure{kSqlBadParameter, "timestamp " + timestamp + " is not after " +
                                           base.timestamp + ", the image it builds on"};
    image.base = base.timestamp;
    KeepChanged(entries, marks, base);
  }
  // The image carries the partition's log position, where a roll-forward
  // after its restore starts, and the table spaces it covers.
  const NodeState ns = c.store.ReadNodeState(req.instance, req.alias, req.node);
  std::string covers;
  for (const auto& [ts, count] : marks.counts) covers += (covers.empty() ? "" : ",") + ts;
  entries.push_back({kStateEntry,
                     {Piece{"lsn=" + std::to_string(ns.lsn) + "\nlog=" + std::to_string(ns.log) +
                            "\ncovers=" + covers + "\n"}}});
  const Pieces payload = PayloadPieces(entries);
  bytes = PiecesSize(payload);
  // Each session is told where its share lies and reads it from the
  // containers itself, side by side with the others, a buffer at a time.
  for (const ShareHeader& h :
       MakeShareHeaders(payload, static_cast<std::uint32_t>(req.sessions), image)) {
    const auto head = EncodeShareHeader(h);
    Pieces share{Piece{std::string(head.begin(), head.end())}};
    const Pieces data = SlicePieces(payload, h.offset, h.length);
    share.insert(share.end(), data.begin(), data.end());
    WriteWholeFile(dir + "/obj." + std::to_string(h.index), EncodePieces(share));
  }
  return std::nullopt;
}

void RecordBackup(const Store& store, const BackupRequest& req, const BackupMarks& marks) {
  const Fd lock = store.LockBackupHistory(req.instance, req.alias, req.node);
  BackupHistory h = store.ReadBackupHistory(req.instance, req.alias, req.node);
  h.last = marks;
  if (req.level == kImageFull) h.full = marks;
  store.WriteBackupHistory(req.instance, req.alias, req.node, h);
}

// Runs the backup's sessions over the image laid out in `dir`: all open,
// then all send, then all commit (or all abort). `shift` puts the sessions'
// ends on the image's clock.
std::optional<Failure> RunBackupSessions(const Checked& c, const BackupRequest& req,
                                         const std::string& timestamp, std::int64_t shift,
                                         const std::string& dir, const std::string& log) {
  const std::string program = SessionProgram();
  const auto env = InstanceEnvironment(c.instance, c.store.root());
  const auto request = [&](char action, int i) {
    SessionRequest s{action,       req.library,    req.instance, req.alias,  req.node,
                     timestamp,    Sequence(i),    req.type,     dir,        i,
                     req.sessions, req.bufferSize, log,          req.options};
    s.clockShift = shift;
    return s;
  };
  std::vector<std::unique_ptr<SessionProc>> procs;
  for (int i = 0; i < req.sessions; ++i) {
    procs.push_back(std::make_unique<SessionProc>(program, env));
    procs.back()->Send(EncodeSessionRequest(request('W', i)));
  }
  std::optional<Failure> failure;
  std::vector<bool> live(procs.size(), false);
  for (std::size_t i = 0; i < procs.size(); ++i) {
    auto a = Answer(procs[i]->Line(NowMs() + req.timeoutMs), "init");
    if (!a) {
      if (!failure) failure = Silent(*procs[i], static_cast<int>(i), "sqluvint");
    } else if (a->first != SQLUV_OK) {
      if (!failure)
        failure = Failure{
            a->first == -1 ? kSqlVendorLoad : kSqlVendorError,
            "sqluvint of session " + std::to_string(i) + " answered " + std::to_string(a->first)};
    } else {
      live[i] = true;
    }
  }
  if (!failure) {
    for (auto& p : procs) p->Send("put\n");
    for (std::size_t i = 0; i < procs.size(); ++i) {
      auto a = Answer(procs[i]->Line(NowMs() + req.timeoutMs), "data");
      if (!a) {
        live[i] = false;
        if (!failure) failure = Silent(*procs[i], static_cast<int>(i), "sqluvput");
      } else if (a->first != SQLUV_OK && !failure) {
        failure = Failure{kSqlVendorError, "sqluvput of session " + std::to_string(i) +
                                               " answered " + std::to_string(a->first)};
      }
    }
  }
  const bool commit = !failure;
  int committed = 0;
  auto endFailure = EndAll(procs, live, commit, req.timeoutMs, 0, &committed);
  // A commit that a session could not carry out still fails the backup,
  // and the objects the other sessions committed must not stay behind as
  // an image that reads as complete.
  if (commit && endFailure) {
    failure = endFailure;
    if (committed > 0) GiveUpImage(program, env, request('D', 0), req.timeoutMs);
  }
  return failure;
}

// One image of a restore, read whole and checked.
struct LoadedImage {
  StoredImage stored;
  std::string dir;                   // where its objects are
  int objects = 0;                   // its backup objects
  std::vector<PayloadPart> entries;  // its container records
  std::uint64_t lsn = 0;             // the log position it carries
  std::uint32_t rfLog = 0;
  std::vector<std::string> covers;  // the table spaces it covers
};

// Takes the state entry out of the image's records. Throws Error.
void TakeState(LoadedImage& image) {
  bool had = false;
  for (auto it = image.entries.begin(); it != image.entries.end();) {
    if (it->name != kStateEntry) {
      ++it;
      continue;
    }
    constexpr std::uint64_t kMaxState = 65536;
    if (PiecesSize(it->data) > kMaxState) throw Error("image with an oversized log position");
    for (const auto& [k, v] : ParseKeyValues(ReadPieces(it->data, 0, PiecesSize(it->data)))) {
      if (k == "lsn") image.lsn = std::strtoull(v.c_str(), nullptr, 10);
      if (k == "log")
        image.rfLog = static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
      for (std::size_t at = 0; k == "covers" && at < v.size();) {
        const std::size_t end = std::min(v.find(',', at), v.size());
        if (!IsSafeName(v.substr(at, end - at))) throw Error("image with a bad table-space list");
        image.covers.push_back(v.substr(at, end - at));
        at = end + 1;
      }
    }
    had = true;
    it = image.entries.erase(it);
  }
  if (!had) throw Error("image without log position");
}

Failure RestoreInitFailure(long code, int index, const RestoreRequest& req,
                           const std::string& timestamp) {
  if (code == SQLUV_OBJ_NOT_FOUND)
    return {kSqlNoImage, "the vendor library has no image of " + req.alias + " partition " +
                             std::to_string(req.node) + " at " + timestamp};
  return {code == -1 ? kSqlVendorLoad : kSqlVendorError,
          "sqluvint of session " + std::to_string(index) + " answered " + std::to_string(code)};
}

// Reads images of a restore through the vendor library, each into a folder
// of its own under `work`.
class ImageReader {
 public:
  ImageReader(const RestoreRequest& req, const Checked& c, std::string log, std::string work)
      : req_(req),
        program_(SessionProgram()),
        env_(InstanceEnvironment(c.instance, c.store.root())),
        log_(std::move(log)),
        work_(std::move(work)) {}

  // The image whole, checked: of this partition and timestamp, every
  // object, checksum and trailer.
  std::optional<Failure> Load(const std::string& timestamp, LoadedImage& out);
  // The header of the image's first object, alone.
  std::optional<Failure> Header(const std::string& timestamp, ShareHeader& out);

 private:
  // Reads the image's objects (in waves when there are more objects than
  // sessions) into `dir`; with `headOnly` one session reads the first
  // object's header.
  std::optional<Failure> Read(const std::string& timestamp, bool headOnly, std::string& dir,
                              long& objects);

  const RestoreRequest& req_;
  std::string program_;
  std::vector<std::string> env_;
  std::string log_, work_;
  int folders_ = 0;
};

std::optional<Failure> ImageReader::Read(const std::string& timestamp, bool headOnly,
                                         std::string& dir, long& objects) {
  dir = work_ + "/" + std::to_string(++folders_);
  MakeDirs(dir);
  objects = -1;     // known after the first sqluvint
  long next = 0;    // next object to read
  int started = 0;  // sessions started so far, for their numbers
  while (objects < 0 || next < objects) {
    const int wave = headOnly ? 1
                     : objects < 0
                         ? req_.sessions
                         : static_cast<int>(std::min<long>(req_.sessions, objects - next));
    std::vector<std::unique_ptr<SessionProc>> procs;
    for (int i = 0; i < wave; ++i) {
      procs.push_back(std::make_unique<SessionProc>(program_, env_));
      SessionRequest s{'R',       req_.library, req_.instance,         req_.alias,
                       req_.node, timestamp,    Sequence(started + i), req_.type,
                       dir,       started + i,  req_.sessions,         req_.bufferSize,
                       log_,      req_.options};
      procs.back()->Send(EncodeSessionRequest(s));
    }
    std::optional<Failure> failure;
    std::vector<bool> live(procs.size(), false);
    for (std::size_t i = 0; i < procs.size(); ++i) {
      const int index = started + static_cast<int>(i);
      auto a = Answer(procs[i]->Line(NowMs() + req_.timeoutMs), "init");
      if (!a || a->first != SQLUV_OK) {
        if (!failure)
          failure = a ? RestoreInitFailure(a->first, index, req_, timestamp)
                      : Silent(*procs[i], index, "sqluvint");
        continue;
      }
      live[i] = true;
      if (a->second < 1 || a->second > 9999 || (objects >= 0 && a->second != objects)) {
        if (!failure)
          failure = Failure{kSqlVendorError, "session " + std::to_string(index) + " reports " +
                                                 std::to_string(a->second) + " backup objects"};
        continue;
      }
      objects = a->second;
    }
    std::vector<bool> reading(procs.size(), false);
    if (!failure) {
      for (std::size_t i = 0; i < procs.size() && next < objects; ++i, ++next) {
        procs[i]->Send((headOnly ? "head " : "read ") + std::to_string(next) + "\n");
        reading[i] = true;
      }
      for (std::size_t i = 0; i < procs.size(); ++i) {
        if (!reading[i]) continue;
        auto a = Answer(procs[i]->Line(NowMs() + req_.timeoutMs), "data");
        if (!a) {
          live[i] = false;
          if (!failure) failure = Silent(*procs[i], started + static_cast<int>(i), "sqluvget");
        } else if (a->first != SQLUV_OK && !failure) {
          failure = Failure{kSqlVendorError, "sqluvget of session " + std::to_string(started + i) +
                                                 " answered " + std::to_string(a->first)};
        }
      }
    }
    EndAll(procs, live, !failure, req_.timeoutMs, started);
    if (failure) return failure;
    started += wave;
    if (headOnly) break;
  }
  return std::nullopt;
}

std::optional<Failure> ImageReader::Load(const std::string& timestamp, LoadedImage& out) {
  long objects = 0;
  if (auto f = Read(timestamp, false, out.dir, objects)) return f;
  out.objects = static_cast<int>(objects);
  std::vector<std::string> paths;
  for (long i = 0; i < objects; ++i) paths.push_back(out.dir + "/obj." + std::to_string(i));
  try {
    out.stored = VerifyShareFiles(paths);
    if (out.stored.header.node != req_.node)
      throw Error("image is of partition " + std::to_string(out.stored.header.node));
    if (out.stored.header.timestamp != timestamp)
      throw Error("image " + timestamp + " read back as " + out.stored.header.timestamp);
    out.entries = DecodePayloadPieces(out.stored.payload);
    TakeState(out);
  } catch (const Error& e) {
    return Failure{kSqlImageCorrupt, e.what()};
  }
  return std::nullopt;
}

std::optional<Failure> ImageReader::Header(const std::string& timestamp, ShareHeader& out) {
  std::string dir;
  long objects = 0;
  if (auto f = Read(timestamp, true, dir, objects)) return f;
  const std::string bytes = ReadWholeFile(dir + "/obj.0", kShareHeaderSize);
  RemoveTree(dir);
  const auto h = DecodeShareHeader(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!h || h->node != req_.node || h->timestamp != timestamp)
    return Failure{kSqlImageCorrupt, "the header of image " + timestamp + " is not sound"};
  out = *h;
  return std::nullopt;
}

// The images `header`'s image builds on, newest first, as their own headers
// name them, back to a full one.
std::optional<Failure> WalkChain(ImageReader& reader, const ShareHeader& header,
                                 std::vector<std::string>& chain) {
  constexpr std::size_t kMaxChain = 1000;
  for (std::string base = header.base; !base.empty();) {
    if (chain.size() == kMaxChain)
      return Failure{kSqlImageCorrupt, "an incremental chain of more than 1000 images"};
    ShareHeader h;
    if (auto f = reader.Header(base, h)) return f;
    chain.push_back(base);
    base = h.base;
  }
  return std::nullopt;
}

// Replaces the partition's containers with the image's records (those of
// the table spaces asked for); a new database name, or a partition the
// target lacks, is made from the image: its table spaces with as many
// containers as it carries. Throws on failure.
void ApplyImage(const Checked& c, const RestoreRequest& req, const std::string& target,
                std::vector<PayloadPart> entries) {
  KeepOnly(entries, req.tableSpaces);
  std::vector<std::pair<std::string, int>> layout;
  for (const auto& e : entries) {
    if (!layout.empty() && layout.back().first == TableSpaceOf(e))
      ++layout.back().second;
    else
      layout.emplace_back(TableSpaceOf(e), 1);
  }
  c.store.EnsurePartition(req.instance, target, req.node, layout, c.db.logArchive);
  c.store.Apply(req.instance, target, req.node, entries);
}

// Applies the chain's images from its full one on, then `last` (the target,
// read already); each is read and checked just before it is applied. Once
// the partition has been written to, a failure leaves it restore pending.
std::optional<Failure> ApplyChain(ImageReader& reader, const Checked& c, const RestoreRequest& req,
                                  const std::string& target, const std::vector<std::string>& chain,
                                  const LoadedImage& last) {
  bool written = false;
  const auto fail = [&](Failure f) -> std::optional<Failure> {
    if (!written) return f;
    try {
      NodeState st = c.store.ReadNodeState(req.instance, target, req.node);
      st.restorePending = true;
      c.store.WriteNodeState(req.instance, target, req.node, st);
      f.message += "; the partition is left restore pending";
    } catch (const std::exception&) {
    }
    return f;
  };
  // Oldest first: chain[size - 1] is the full image; the target comes last.
  for (std::size_t step = 0; step <= chain.size(); ++step) {
    const bool atTarget = step == chain.size();
    const std::size_t i = chain.size() - 1 - step;
    LoadedImage read;
    if (!atTarget) {
      if (auto f = reader.Load(chain[i], read)) return fail(*f);
      const std::string base = i + 1 < chain.size() ? chain[i + 1] : "";
      if (read.stored.header.base != base)
        return fail({kSqlImageCorrupt,
                     "image " + chain[i] + " no longer builds on the image its header named"});
    }
    written = true;
    try {
      ApplyImage(c, req, target, atTarget ? last.entries : read.entries);
    } catch (const std::exception& e) {
      return fail({kSqlInternal, e.what()});
    }
    if (!atTarget) RemoveTree(read.dir);
  }
  return std::nullopt;
}

}  // namespace

Result RunBackup(const BackupRequest& req) {
  const std::int64_t cpuStart = ProcessCpuNs();
  std::string log;
  try {
    log = Store(StateRoot()).CallsLog();
    LogCall(log, "sqlubkp",
            "instance=" + req.instance + " alias=" + req.alias +
                " node=" + std::to_string(req.node) + " sessions=" + std::to_string(req.sessions) +
                " library=" + req.library + " action=" + std::to_string(req.callerAction));
    std::optional<Checked> c;
    if (auto f =
            Check(req.instance, req.alias, req.node, req.library, req.sessions, req.bufferSize, c))
      return Fail(*f, log, "sqlubkp-result");
    if (req.level != kImageFull && req.level != kImageIncremental && req.level != kImageDelta)
      return Fail(Failure{kSqlBadParameter, "bad backup level"}, log, "sqlubkp-result");
    if (req.callerAction == kCallerActionCheckOnly) {
      LogCall(log, "sqlubkp-result", "sqlcode=0 checked only");
      return {};
    }
    if (auto f = FaultForNode(c->store.root(), "sqlubkp", req.node))
      return Fail(Failure{*f, "fault setting"}, log, "sqlubkp-result");
    if (c->store.ReadNodeState(req.instance, req.alias, req.node).restorePending)
      return Fail(Failure{kSqlRestorePending,
                          "a restore of partition " + std::to_string(req.node) + " is incomplete"},
                  log, "sqlubkp-result");
    std::time_t began = std::time(nullptr);
    const std::string timestamp =
        req.timestamp.empty() ? TakeTimestamp(c->store, req.instance, req.alias, req.node, began)
                              : req.timestamp;
    const std::optional<std::time_t> stamped = EpochOfLocal(timestamp);
    if (!stamped)
      return Fail(Failure{kSqlBadParameter, "bad timestamp " + timestamp}, log, "sqlubkp-result");
    WorkDir work(c->store.root());
    std::uint64_t payloadSize = 0;
    BackupMarks marks;
    if (auto f = LayOutImage(*c, req, timestamp, work.path(), payloadSize, marks))
      return Fail(*f, log, "sqlubkp-result");
    // The sessions' trailers record when each wrote its last data: the
    // image's timestamp moved on by the time the backup has taken since.
    const std::int64_t shift = static_cast<std::int64_t>(*stamped - began);
    if (auto f = RunBackupSessions(*c, req, timestamp, shift, work.path(), log))
      return Fail(*f, log, "sqlubkp-result");
    RecordBackup(c->store, req, marks);
    LogCall(log, "sqlubkp-result", "sqlcode=0 timestamp=" + timestamp);
    LogCall(log, "engine-cpu", "ms=" + std::to_string((ProcessCpuNs() - cpuStart) / 1000000));
    return Result{kSqlOk, {}, timestamp, req.sessions, payloadSize};
  } catch (const std::exception& e) {
    if (!log.empty()) LogCall(log, "sqlubkp-result", std::string("sqlcode=-902 ") + e.what());
    return Result{kSqlInternal, e.what(), {}, 0, 0};
  }
}

Result RunRestore(const RestoreRequest& req) {
  const std::int64_t cpuStart = ProcessCpuNs();
  std::string log;
  try {
    log = Store(StateRoot()).CallsLog();
    std::string target = req.target.empty() ? req.alias : req.target;
    LogCall(log, "sqlurestore",
            "instance=" + req.instance + " alias=" + req.alias + " target=" + target +
                " node=" + std::to_string(req.node) + " sessions=" + std::to_string(req.sessions) +
                " timestamp=" + req.timestamp + " library=" + req.library +
                " incremental=" + (req.incremental ? "1" : "0"));
    std::optional<Checked> c;
    if (auto f = Check(req.instance, target, req.node, req.library, req.sessions, req.bufferSize, c,
                       true))
      return Fail(*f, log, "sqlurestore-result");
    if (auto f = FaultForNode(c->store.root(), "sqlurestore", req.node))
      return Fail(Failure{*f, "fault setting"}, log, "sqlurestore-result");
    WorkDir work(c->store.root());
    ImageReader reader(req, *c, log, work.path());
    LoadedImage image;
    if (auto f = reader.Load(req.timestamp, image)) return Fail(*f, log, "sqlurestore-result");
    if (image.stored.header.type != kImageFull && !req.incremental)
      return Fail(Failure{kSqlIncrementalImage,
                          "image " + req.timestamp +
                              " holds changes only: it is restored with the images it builds on"},
                  log, "sqlurestore-result");
    if (auto f = Uncovered(req.tableSpaces, image.covers))
      return Fail(*f, log, "sqlurestore-result");
    // The images it builds on, each opened for its header, before any
    // container changes: a missing one changes nothing.
    std::vector<std::string> chain;
    if (auto f = WalkChain(reader, image.stored.header, chain))
      return Fail(*f, log, "sqlurestore-result");
    if (auto f = ApplyChain(reader, *c, req, target, chain, image))
      return Fail(*f, log, "sqlurestore-result");
    NodeState ts = c->store.ReadNodeState(req.instance, target, req.node);
    ts.lsn = image.lsn;
    ts.rfLog = image.rfLog;
    ts.imageEnd = UtcText(image.stored.end);
    ts.rfPending = c->store.ReadDatabase(req.instance, target).logArchive;
    ts.restorePending = false;
    c->store.WriteNodeState(req.instance, target, req.node, ts);
    LogCall(log, "sqlurestore-result",
            "sqlcode=0 objects=" + std::to_string(image.objects) +
                " chain=" + std::to_string(chain.size()) + " end=" + ts.imageEnd);
    LogCall(log, "engine-cpu", "ms=" + std::to_string((ProcessCpuNs() - cpuStart) / 1000000));
    return Result{kSqlOk, {}, req.timestamp, image.objects, 0};
  } catch (const std::exception& e) {
    if (!log.empty()) LogCall(log, "sqlurestore-result", std::string("sqlcode=-902 ") + e.what());
    return Result{kSqlInternal, e.what(), {}, 0, 0};
  }
}

}  // namespace db2sim
