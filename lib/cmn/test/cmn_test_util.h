// Helpers shared by the common-runtime tests: heap texts of the library as
// strings, the trace text that a piece of code writes, and allocations made
// to fail.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cmn/ctx.h"
#include "cmn/dbg.h"
#include "cmn/erh.h"
#include "tarn_test.h"

namespace cmntest {

inline void FreeHeap(void* heap) {
  safe_free(heap, "cmn_test_util.h", __LINE__);
}
// A heap text of the library, freed when the owner goes.
using HeapText = tarn::test::HeapText<FreeHeap>;
// Takes a heap text from the library (freed here); "<null>" for null.
inline std::string Take(char* heap) {
  return tarn::test::TakeText<FreeHeap>(heap);
}

inline void ClearErrorState() {
  ErhClearErrorM("cmn_test_util.h", __LINE__);
}
// The fixture of tests that leave the sticky error state set: it is cleared
// before and after each test.
using ErrorStateTest = tarn::test::ResetAroundEachTest<ClearErrorState>;

// Runs `body` with tracing of `ranges` (e.g. "1-10") into a fresh directory
// and returns the text of the trace files written there. Tracing must be off
// when called; it is off again on return.
template <class Body>
std::string Traced(const char* ranges, Body body) {
  tarn::test::TempDir dir;
  setenv("VEKDBGDIR", dir.path().c_str(), 1);
  EXPECT_EQ(DbgInitEx("t", ranges, "", "cmn_test", 0), 0);
  body();
  DbgExit();
  unsetenv("VEKDBGDIR");
  std::string trace;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().rfind("VEKDBG_", 0) == 0) {
      trace += tarn::test::ReadFile(entry.path().string());
    }
  }
  return trace;
}

// Caps this process's address space a little above what it uses now, for
// as long as it lives, so that an allocation of kOverTheCap bytes fails while
// small ones still succeed. A size alone fails on no ABI for certain: half
// the address space is there to be had in a 32-bit process.
class AddressSpaceCap {
 public:
  AddressSpaceCap() {
    unsigned long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return;
    const bool read = std::fscanf(statm, "%lu", &pages) == 1;
    std::fclose(statm);
    if (!read || getrlimit(RLIMIT_AS, &old_) != 0) return;
    rlimit capped = old_;
    capped.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                      (rlim_t{256} << 20);
    set_ = setrlimit(RLIMIT_AS, &capped) == 0;
  }
  ~AddressSpaceCap() {
    if (set_) setrlimit(RLIMIT_AS, &old_);
  }
  AddressSpaceCap(const AddressSpaceCap&) = delete;
  AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;
  bool ok() const { return set_; }

 private:
  rlimit old_{};
  bool set_ = false;
};
inline constexpr std::size_t kOverTheCap = std::size_t{1} << 30;

}  // namespace cmntest
