// The stand-in's DB2 structures keep DB2's layout on both ABIs it is built
// for (LP64 and ILP32): programs built against their own declarations of
// them pass these records to the client library, and vendor libraries built
// against theirs take the session's records from the stand-in.
#include <gtest/gtest.h>

#include <cstddef>

#include "db2/sqladmin.h"
#include "db2/sqluv.h"

namespace {

// `lp64` on an LP64 build, `ilp32` on an ILP32 one (where 8-byte members
// align to 4).
constexpr std::size_t Abi(std::size_t lp64, std::size_t ilp32) {
  return sizeof(void*) == 8 ? lp64 : ilp32;
}

TEST(StandInLayout, RecordsKeepDb2Offsets) {
  ASSERT_TRUE(sizeof(void*) == 8 || sizeof(void*) == 4);
  struct Field {
    const char* what;
    std::size_t actual, expected;
  };
  const Field fields[] = {
      {"sqlca", sizeof(sqlca), 136},
      {"sqlca.sqlstate", offsetof(sqlca, sqlstate), 131},
      {"sqledinfo", sizeof(sqledinfo), 1588},
      {"sqledinfo.type", offsetof(sqledinfo, type), 300},
      {"SQLB_TBSPQRY_DATA", sizeof(SQLB_TBSPQRY_DATA), 176},
      {"SQLB_TBSPQRY_DATA.name", offsetof(SQLB_TBSPQRY_DATA, name), 16},
      {"SQLB_TBSCONTQRY_DATA", sizeof(SQLB_TBSCONTQRY_DATA), 292},
      {"SQLB_TBSCONTQRY_DATA.ok", offsetof(SQLB_TBSCONTQRY_DATA, ok), 288},
      {"sqlu_tablespace_bkrst_list", sizeof(sqlu_tablespace_bkrst_list), Abi(16, 8)},
      {"sqlu_vendor", sizeof(sqlu_vendor), 520},
      {"sqlu_media_list.target", offsetof(sqlu_media_list, target), 8},
      {"sqlu_media_list", sizeof(sqlu_media_list), Abi(16, 12)},
      {"rfwd_input", sizeof(rfwd_input), Abi(136, 68)},
      {"rfwd_input.CallerAction", offsetof(rfwd_input, CallerAction), Abi(16, 8)},
      {"rfwd_input.ConnectMode", offsetof(rfwd_input, ConnectMode), Abi(72, 36)},
      {"rfwd_input.NumNodeInfo", offsetof(rfwd_input, NumNodeInfo), Abi(104, 52)},
      {"rfwd_input.pExportDir", offsetof(rfwd_input, pExportDir), Abi(128, 64)},
      {"sqlurf_info", sizeof(sqlurf_info), 76},
      {"rfwd_output", sizeof(rfwd_output), Abi(24, 12)},
      {"DB2_info.action", offsetof(DB2_info, action), Abi(32, 16)},
      {"DB2_info.max_bytes_per_txn", offsetof(DB2_info, max_bytes_per_txn), Abi(112, 56)},
      {"DB2_info.mcNameP", offsetof(DB2_info, mcNameP), Abi(120, 60)},
      {"DB2_info.nodeNum", offsetof(DB2_info, nodeNum), Abi(152, 76)},
      {"DB2_info", sizeof(DB2_info), Abi(160, 80)},
      {"Vendor_info.num_objects_in_backup", offsetof(Vendor_info, num_objects_in_backup),
       Abi(44, 24)},
      {"Vendor_info", sizeof(Vendor_info), Abi(48, 28)},
      {"Init_input.size_HI_order", offsetof(Init_input, size_HI_order), Abi(12, 8)},
      {"Init_input.options", offsetof(Init_input, options), Abi(24, 16)},
      {"Init_input.size_options_full", offsetof(Init_input, size_options_full), Abi(52, 32)},
      {"Init_input", sizeof(Init_input), Abi(56, 36)},
      {"Init_output.pVendorCB", offsetof(Init_output, pVendorCB), Abi(8, 4)},
      {"Init_output", sizeof(Init_output), Abi(24, 12)},
      {"Data.dataptr", offsetof(Data, dataptr), Abi(16, 12)},
      {"Data", sizeof(Data), Abi(32, 20)},
      {"Return_code.reserve", offsetof(Return_code, reserve), 64},
      {"Return_code", sizeof(Return_code), Abi(72, 68)},
      {"DB2_object_list.entries", offsetof(DB2_object_list, entries), Abi(8, 4)},
  };
  for (const Field& f : fields) EXPECT_EQ(f.actual, f.expected) << f.what;
}

}  // namespace
