// File items: a file read into item records and written back from them, plain
// and sparse, with the failures of the file and of the call order.
#include "vekposix/vekposix.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bar2/barbackup.h"
#include "bar2/barrestore.h"
#include "bar2/bartransform.h"
#include "cmn/dbg.h"
#include "cmn/erh.h"
#include "cmn/sysio.h"
#include "cmn/vekfile.h"
#include "tarn_test.h"
#include "vekdf/daformat.h"
#include "vekdf/rbm.h"
#include "vekdf/rm.h"
#include "vekdf/test/vekdf_test_util.h"

TARN_RCSID("integ/bar2/vekposix/test/vekposix_test.cpp");

namespace {

std::vector<std::vector<std::uint8_t>> records;
std::size_t nextRecord = 0;

int ReadRecord(BarContext*, std::span<std::uint8_t>* record) {
  if (nextRecord >= records.size()) return 0;
  *record = records[nextRecord++];
  return 1;
}

class FileItemTest : public vekdftest::StreamTest {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    records.clear();
    nextRecord = 0;
    BarLinkHooks hooks{};
    hooks.rbmRead = ReadRecord;
    BarSetLinkHooks(&hooks);
    ctx_ = std::make_unique<BarContext>();
    ctx_->session.smHandle = -1;
    Open(256 * 1024);
    ASSERT_NE(RmWriteStart(kDaId, 1, 0, 5, 1, 0, 0, 0, 0, "obj", "", "VEKBAR", "v"), 0);
  }
  void TearDown() override {
    CmnVarFree(&ctx_->item.itemName);
    BarSetLinkHooks(nullptr);
    StreamTest::TearDown();
  }

  std::string Path(const char* leaf) const { return dir_.path() + "/" + leaf; }

  // Backs up the file at `path` as item 0 of the stream; the call's result.
  int Backup(const std::string& path, std::int64_t* size) {
    DaItemAttr item{};
    item.name = "/logs/S0000001.LOG";
    item.fileType = kDaFileRegular;
    EXPECT_NE(RmWriteObjAttribute(DA_REC_OBJ_ATTR, item), 0);
    ctx_->mode = BAR_MODE_ITEM_BACKUP;
    const int fd = ::open(path.c_str(), O_RDONLY);
    const int rc = VEK_BackupFileItem(ctx_.get(), fd, size);
    ::close(fd);
    EXPECT_EQ(VEK_EndItemBackup(ctx_.get(), rc == 0 ? 0 : -1), 0);
    return rc;
  }
  // Every record written, queued for the restore walk of item 0.
  void StartRestore() {
    EXPECT_NE(RmWriteEnd(kDaId, 1, 2, 0, 0), 0);
    ASSERT_NO_FATAL_FAILURE(ReadBack(records));
    VEK_Item item{};
    ASSERT_NO_FATAL_FAILURE(StartItemRestore(&item));
  }
  // Steps the restore walk to item 0 of the queued records.
  void StartItemRestore(VEK_Item* item) {
    ctx_->item.itemId = 0;
    ctx_->item.restoreRecord = nullptr;
    ctx_->item.recBytes = 0;
    ctx_->mode = BAR_MODE_OBJECT_RESTORE;
    ASSERT_EQ(VEK_StartItemRestoreEx(ctx_.get(), nullptr, item, nullptr, nullptr), 0);
  }

  tarn::test::TempDir dir_;
  std::unique_ptr<BarContext> ctx_;
};

// 1 MiB + 5 of data, 2 MiB of zeros, 100 bytes of data, 300 KiB of zeros.
std::string LogContent() {
  std::string s;
  for (int i = 0; i < (1 << 20) + 5; ++i) s.push_back(static_cast<char>('a' + i % 23));
  s.append(2 << 20, '\0');
  s.append(100, 'z');
  s.append(300 * 1024, '\0');
  return s;
}

TEST_F(FileItemTest, FileComesBackWholePlainAndSparse) {
  const std::string content = LogContent();
  tarn::test::WriteFile(Path("log"), content);
  std::int64_t size = -1;
  ASSERT_EQ(Backup(Path("log"), &size), 0);
  EXPECT_EQ(size, static_cast<std::int64_t>(content.size()));
  ASSERT_NO_FATAL_FAILURE(StartRestore());
  const std::vector<std::vector<std::uint8_t>> stream = records;

  for (const int sparse : {0, 1}) {
    SCOPED_TRACE(sparse);
    records = stream;
    nextRecord = 0;
    ctx_->object.sparse = sparse;
    ctx_->item.restoreRecord = nullptr;
    ctx_->item.recBytes = 0;
    ctx_->mode = BAR_MODE_OBJECT_RESTORE;
    VEK_Item item{};
    ASSERT_EQ(VEK_StartItemRestoreEx(ctx_.get(), nullptr, &item, nullptr, nullptr), 0);
    const std::string out = Path(sparse != 0 ? "sparse" : "plain");
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    std::int64_t written = -1;
    EXPECT_EQ(VEK_RestoreFileItem(ctx_.get(), fd, &written), 0);
    ::close(fd);
    EXPECT_EQ(written, static_cast<std::int64_t>(content.size()));
    EXPECT_TRUE(tarn::test::ReadFile(out) == content);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(content.size()));
    // The 2 MiB zero run is a hole in the sparse copy.
    if (sparse != 0) {
      EXPECT_LT(st.st_blocks * 512, static_cast<blkcnt_t>(content.size()) - (1 << 20));
    }
    // The end record stays current for the item's end.
    int code = -1;
    EXPECT_EQ(VEK_EndItemRestore(ctx_.get(), &code), 0);
    EXPECT_EQ(code, 0);
  }
}

TEST_F(FileItemTest, EmptyFileGivesAnEmptyItem) {
  tarn::test::WriteFile(Path("empty"), "");
  std::int64_t size = -1;
  ASSERT_EQ(Backup(Path("empty"), &size), 0);
  EXPECT_EQ(size, 0);
  ASSERT_NO_FATAL_FAILURE(StartRestore());
  const int fd = ::open(Path("back").c_str(), O_WRONLY | O_CREAT, 0600);
  std::int64_t written = -1;
  EXPECT_EQ(VEK_RestoreFileItem(ctx_.get(), fd, &written), 0);
  ::close(fd);
  EXPECT_EQ(written, 0);
}

TEST_F(FileItemTest, WrongModeAndArgumentsChangeNothing) {
  std::int64_t size = 0;
  ctx_->mode = BAR_MODE_OBJECT_BACKUP;
  EXPECT_EQ(VEK_BackupFileItem(ctx_.get(), 0, &size), BAR_ESEQUENCE);
  EXPECT_EQ(ctx_->mode, BAR_MODE_OBJECT_BACKUP);
  EXPECT_EQ(VEK_RestoreFileItem(ctx_.get(), 0, &size), BAR_ESEQUENCE);
  ctx_->mode = BAR_MODE_ITEM_BACKUP;
  EXPECT_EQ(VEK_BackupFileItem(ctx_.get(), -1, &size), BAR_EPARAM);
  EXPECT_EQ(VEK_BackupFileItem(ctx_.get(), 0, nullptr), BAR_EPARAM);
  ctx_->mode = BAR_MODE_ITEM_RESTORE;
  EXPECT_EQ(VEK_RestoreFileItem(ctx_.get(), -1, &size), BAR_EPARAM);
}

TEST_F(FileItemTest, RefusedCallsAreUnexpectedFailuresWithAStackDump) {
  char logPath[1024];
  if (DbgLogGetPathname(logPath, nullptr)[0] == '\0') GTEST_SKIP() << "no debug.log in this build";
  std::int64_t size = 0;
  struct Case {
    bool backup;
    int mode;
    int fd;
    std::int64_t* size;
    int code;
    const char* text;
  } cases[] = {
      {true, BAR_MODE_OBJECT_BACKUP, 0, &size, BAR_ESEQUENCE,
       "[VEK_BackupFileItem] Invalid function call sequence.(current mode: 3, should be: 4)"},
      {true, BAR_MODE_ITEM_BACKUP, -1, &size, BAR_EPARAM,
       "[VEK_BackupFileItem] Condition not fulfilled: fd != -1"},
      {true, BAR_MODE_ITEM_BACKUP, 0, nullptr, BAR_EPARAM,
       "[VEK_BackupFileItem] Condition not fulfilled: size != ((void *)0)"},
      {false, BAR_MODE_OBJECT_RESTORE, 0, &size, BAR_ESEQUENCE,
       "[VEK_RestoreFileItem] Invalid function call sequence.(current mode: 6, should be: 7)"},
      {false, BAR_MODE_ITEM_RESTORE, -1, &size, BAR_EPARAM,
       "[VEK_RestoreFileItem] Condition not fulfilled: fd != -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ::unlink(logPath);
    ctx_->mode = c.mode;
    const int rc = c.backup ? VEK_BackupFileItem(ctx_.get(), c.fd, c.size)
                            : VEK_RestoreFileItem(ctx_.get(), c.fd, c.size);
    EXPECT_EQ(rc, c.code);
    EXPECT_EQ(ctx_->mode, c.mode);
    EXPECT_EQ(VEK_GetErrno(ctx_.get()), c.code);
    const std::string log = tarn::test::ReadFile(logPath);
    EXPECT_NE(log.find(c.text), std::string::npos) << log;
    // The stack dump, empty when nothing traced entered a function.
    EXPECT_TRUE(log.find("Function trace") != std::string::npos ||
                log.find("DbgDumpStack() - no stack.") != std::string::npos)
        << log;
  }
}

TEST_F(FileItemTest, CompressingReadWithoutAContextIsRefused) {
  EXPECT_EQ(BackupFileItemCompress(nullptr, 0), BAR_ENOCONTEXT);
}

TEST_F(FileItemTest, ReadErrorIsReportedWithItsOwnSystemError) {
  // An error marked before the call and never cleared must not stand in
  // for the read's.
  ErhMark(ERH_SYSTEM, EACCES, "earlier", kErhMinor);
  std::int64_t size = 0;
  EXPECT_EQ(Backup(dir_.path(), &size), -7);
  EXPECT_EQ(ErhSysErrno(), EISDIR);
}

TEST_F(FileItemTest, ReadErrorFailsTheBackup) {
  // A directory opens but does not read.
  std::int64_t size = 0;
  EXPECT_EQ(Backup(dir_.path(), &size), -7);
  EXPECT_EQ(ErhSysErrno(), EISDIR);
  EXPECT_EQ(VEK_GetErrno(ctx_.get()), -7);
}

TEST_F(FileItemTest, WriteErrorFailsTheRestore) {
  tarn::test::WriteFile(Path("log"), std::string(5000, 'q'));
  std::int64_t size = 0;
  ASSERT_EQ(Backup(Path("log"), &size), 0);
  ASSERT_NO_FATAL_FAILURE(StartRestore());
  const int fd = ::open(Path("log").c_str(), O_RDONLY);
  EXPECT_EQ(VEK_RestoreFileItem(ctx_.get(), fd, &size), -7);
  EXPECT_EQ(ErhSysErrno(), EBADF);
  ::close(fd);
}

TEST_F(FileItemTest, BackupByPathInAlignedBlocksComesBackWhole) {
  // Not a multiple of the block size, longer than one data buffer.
  std::string content = LogContent().substr(0, (3 << 20) + 777);
  tarn::test::WriteFile(Path("log"), content);
  ctx_->mode = BAR_MODE_OBJECT_BACKUP;
  // A missing file starts no item.
  DaItemAttr item{};
  EXPECT_EQ(VEK_BackupFileItemAl(ctx_.get(), Path("none").c_str(), &item, 1), -7);
  EXPECT_EQ(ctx_->mode, BAR_MODE_OBJECT_BACKUP);
  item = DaItemAttr{};
  item.name = "/logs/S0000002.LOG";
  ASSERT_EQ(VEK_BackupFileItemAl(ctx_.get(), Path("log").c_str(), &item, 1), 0);
  EXPECT_EQ(item.size, content.size());
  EXPECT_EQ(ctx_->mode, BAR_MODE_OBJECT_BACKUP);
  ASSERT_NO_FATAL_FAILURE(StartRestore());
  const int fd = ::open(Path("back").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  std::int64_t written = -1;
  EXPECT_EQ(VEK_RestoreFileItem(ctx_.get(), fd, &written), 0);
  ::close(fd);
  EXPECT_EQ(written, static_cast<std::int64_t>(content.size()));
  EXPECT_TRUE(tarn::test::ReadFile(Path("back")) == content);
}

TEST_F(FileItemTest, StatToItemCopiesTheAttributes) {
  tarn::test::WriteFile(Path("f"), "12345");
  ASSERT_EQ(::chmod(Path("f").c_str(), 04640), 0);
  VEK_Stat st{};
  ASSERT_EQ(VEK_StatFile(Path("f").c_str(), &st), 0);
  DaItemAttr item{};
  ASSERT_EQ(VEK_StatToItem(&st, &item), 0);
  EXPECT_EQ(item.fileType, kDaFileRegular);
  EXPECT_EQ(item.mode, 04640u);
  EXPECT_EQ(item.size, 5u);
  EXPECT_EQ(item.quantity, 5u);
  EXPECT_EQ(item.uid, ::getuid());
  EXPECT_EQ(item.time[kDaAttrModifyTime], static_cast<std::uint32_t>(st.mtime));
  EXPECT_EQ(VEK_StatToItem(nullptr, &item), BAR_EPARAM);
  EXPECT_GE(GetBlockSize(dir_.path().c_str()), 512);
  EXPECT_EQ(GetBlockSize("/no/such/dir"), 1);
}

// Keeps a backup stream of mostly zeros small: every data record whose data
// are all zero is kept as its header and a length, and given back whole.
class ZeroFoldingSink : public DaBlockSink {
 public:
  explicit ZeroFoldingSink(std::size_t capacity)
      : blocks_{{std::vector<std::uint8_t>(capacity), std::vector<std::uint8_t>(capacity)}} {}

  std::span<std::uint8_t> TakeBlock() override {
    next_ = 1 - next_;
    std::fill(blocks_[next_].begin(), blocks_[next_].end(), 0);
    return blocks_[next_];
  }
  bool SendBlock(std::span<std::uint8_t> block, std::uint32_t) override {
    DaBlockReader reader(state_);
    if (reader.Open(block) <= 0) return false;
    std::span<std::uint8_t> record;
    while (reader.Next(&record) == 1) Keep(record);
    return true;
  }

  // The records as they were written, in host order.
  struct Kept {
    std::vector<std::uint8_t> bytes;  // the whole record, or only its header
    std::uint32_t zeros = 0;          // data bytes left out (all zero)
  };
  std::vector<Kept> kept;
  // Of each data record: the item offset of its first byte (high and low
  // halves joined) and its data length.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> dataRanges;

 private:
  void Keep(std::span<const std::uint8_t> record) {
    DaRecHeader h{};
    std::memcpy(&h, record.data(), sizeof h);
    if (h.type != DA_REC_OBJ_DATA) {
      kept.push_back({{record.begin(), record.end()}, 0});
      return;
    }
    DaRecData d{};
    std::memcpy(&d, record.data(), sizeof d);
    const std::uint32_t length = d.lengthLow | (std::uint32_t{d.lengthHigh} << 16);
    dataRanges.emplace_back(d.offsetLow | (std::uint64_t{d.offsetHigh} << 32), length);
    static const std::vector<std::uint8_t> kZeros(256 * 1024);
    const bool zero = length <= kZeros.size() &&
                      std::memcmp(record.data() + d.dataOffset, kZeros.data(), length) == 0;
    if (!zero) {
      kept.push_back({{record.begin(), record.end()}, 0});
      return;
    }
    kept.push_back({{record.begin(), record.begin() + d.dataOffset}, length});
  }

  RbmCheckState state_;
  std::array<std::vector<std::uint8_t>, 2> blocks_;
  int next_ = 0;
};

const ZeroFoldingSink* folded = nullptr;
std::vector<std::uint8_t> whole;       // a record kept whole
std::vector<std::uint8_t> zeroRecord;  // a header, then only zeros

int ReadFolded(BarContext*, std::span<std::uint8_t>* record) {
  if (nextRecord >= folded->kept.size()) return 0;
  const ZeroFoldingSink::Kept& k = folded->kept[nextRecord++];
  std::vector<std::uint8_t>& out = k.zeros == 0 ? whole : zeroRecord;
  if (out.size() < k.bytes.size() + k.zeros) out.resize(k.bytes.size() + k.zeros);
  std::memcpy(out.data(), k.bytes.data(), k.bytes.size());
  *record = std::span<std::uint8_t>(out.data(), k.bytes.size() + k.zeros);
  return 1;
}

TEST_F(FileItemTest, ItemPastFourGiBComesBackSparseAtItsOffsets) {
  // 4 GiB of hole between a head and a tail: every size and offset of the
  // item needs its high half.
  constexpr std::uint64_t kTailAt = (std::uint64_t{1} << 32) + 12345;
  const std::string head = "head of the item", tail = "tail past four GiB";
  const std::uint64_t size = kTailAt + tail.size();
  // In memory, where a hole is read without a page of its own.
  const cmn::UniqueFd big(::memfd_create("big", MFD_CLOEXEC));
  ASSERT_GE(big.get(), 0);
  ASSERT_EQ(::pwrite(big.get(), head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::pwrite(big.get(), tail.data(), tail.size(), static_cast<off_t>(kTailAt)),
            static_cast<ssize_t>(tail.size()));
  const std::string bigPath = "/proc/self/fd/" + std::to_string(big.get());

  ZeroFoldingSink sink(256 * 1024);
  DaBlockWriter writer(sink, kDaId);
  ASSERT_TRUE(writer.GetBlock());
  RmSetBlockWriter(&writer);
  ASSERT_NE(RmWriteStart(kDaId, 1, 0, 5, 1, 0, 0, 0, 0, "obj", "", "VEKBAR", "v"), 0);
  ctx_->mode = BAR_MODE_OBJECT_BACKUP;
  DaItemAttr item{};
  item.name = "/logs/S0000003.LOG";
  ASSERT_EQ(VEK_BackupFileItemAl(ctx_.get(), bigPath.c_str(), &item, 1), 0);
  EXPECT_EQ(item.size, size);
  ASSERT_NE(RmWriteEnd(kDaId, 1, 2, 0, 0), 0);
  ASSERT_TRUE(writer.PutBlock());
  RmSetBlockWriter(writer_.get());

  // The data records follow one another through the whole item.
  std::uint64_t at = 0;
  for (const auto& [offset, length] : sink.dataRanges) {
    ASSERT_EQ(offset, at);
    at += length;
  }
  EXPECT_EQ(at, size);

  folded = &sink;
  nextRecord = 0;
  BarLinkHooks hooks{};
  hooks.rbmRead = ReadFolded;
  BarSetLinkHooks(&hooks);
  ctx_->object.sparse = 1;
  VEK_Item restored{};
  ASSERT_NO_FATAL_FAILURE(StartItemRestore(&restored));
  EXPECT_EQ(restored.size, size);
  const cmn::UniqueFd back(::memfd_create("back", MFD_CLOEXEC));
  const int fd = back.get();
  ASSERT_GE(fd, 0);
  std::int64_t written = -1;
  EXPECT_EQ(VEK_RestoreFileItem(ctx_.get(), fd, &written), 0);
  EXPECT_EQ(written, static_cast<std::int64_t>(size));
  std::string got(tail.size(), '?');
  EXPECT_EQ(::pread(fd, got.data(), got.size(), static_cast<off_t>(kTailAt)),
            static_cast<ssize_t>(got.size()));
  EXPECT_EQ(got, tail);
  got.assign(head.size(), '?');
  EXPECT_EQ(::pread(fd, got.data(), got.size(), 0), static_cast<ssize_t>(got.size()));
  EXPECT_EQ(got, head);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), size);
  EXPECT_LT(st.st_blocks * 512, blkcnt_t{64} << 20) << "the zero run is not a hole";
  folded = nullptr;
  whole = {};
  zeroRecord = {};
}

}  // namespace
