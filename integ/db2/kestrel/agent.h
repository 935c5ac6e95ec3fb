// The DB2 backup agent's run: the values its backups and restores share,
// its exit statuses and the main order.
#pragma once

#include <string>

#include "kestrel/opts.h"

// The vendor library DB2 loads for the agent's backups and restores, in the
// install library directory.
inline constexpr char kVendorLibraryName[] = "libwren_32bit.so";

// The agent's catalogue message set and the level of its progress reports.
inline constexpr int kReportInfo = 4;
// What DB2's backup and restore calls take: buffer size and count, and a
// table-space name in their lists.
inline constexpr int kBufferSizeMax = 524288;
inline constexpr int kNumBuffersMax = 65535;
inline constexpr std::size_t kTablespaceEntryMax = 18;

// The value of an environment variable; empty when unset.
std::string AgentEnv(const char* name);

// The agent's run: the main order. Returns the exit status.
int KestrelMain(int argc, char** argv);
