// Values of DB2's backup, restore and roll-forward calls that the agent
// passes and tells apart, and what it hands DB2 with them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db2/db2api.h"

inline constexpr std::uint32_t SQLUB_BACKUP = 0;
inline constexpr std::uint32_t SQLUB_PARM_CHECK_ONLY = 11;
// The table-space bits of a backup type.
inline constexpr std::uint32_t kSqlubTablespaces = 3;
// The utility heap is too small for the buffers asked for.
inline constexpr int kSqlUtilHeapTooSmall = -2009;
// A backup that DB2 reports done with a warning about its image.
inline constexpr int kSqlBackupWarning = -2066;

// The vendor library DB2 loads for the agent's backups and restores, in the
// install library directory.
inline constexpr char kVendorLibraryName[] = "libwren_32bit.so";
// The level of the agent's progress reports.
inline constexpr int kReportInfo = 4;
// What DB2's backup and restore calls take: buffer size and count, and a
// table-space name in their lists.
inline constexpr int kBufferSizeMax = 524288;
inline constexpr int kNumBuffersMax = 65535;
inline constexpr std::size_t kTablespaceEntryMax = 18;
