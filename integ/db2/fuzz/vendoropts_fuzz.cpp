// Fuzz target of the vendor-options reader, the hold its variables name, the
// data tree text and the object count of stored options: a record as DB2
// hands it to a session process, a text as the catalogue hands it back.
// Refusal is fine; a crash, an overrun, a read record that does not write
// back the same way or a named hold whose line reads back as another is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "db2/nodesem.h"
#include "db2/vendoropts.h"
#include "fuzz/fuzzseed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> record(data, size);
  VendorOptions options;
  if (VendorOptionsRead(record, &options) == 0) {
    std::vector<std::uint8_t> again;
    if (VendorOptionsWrite(options, &again) != 0) std::abort();
    VendorOptions back;
    if (VendorOptionsRead(again, &back) != 0 || back.variables != options.variables ||
        back.barlist != options.barlist || back.dataTree != options.dataTree)
      std::abort();
    const Db2PaceHolderId holder = DB2PaceHolder(options.variables);
    if (holder.pid > 0 && DB2PaceHolder(DB2PaceHolderLine(holder)) != holder) std::abort();
    // Naming a hold keeps the record's size and leaves it readable.
    const std::size_t written = again.size();
    DB2NamePaceHolder(&again, {1, 1, 1, 1});
    if (again.size() != written || VendorOptionsRead(again, &back) != 0) std::abort();
    tarn::fuzz::Accepted();
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> entries;
  if (DataTreeSplit(text, &entries) == 0) {
    std::string joined;
    for (const std::string& entry : entries) joined.append(entry).push_back(kDataTreeSeparator);
    if (joined != text) std::abort();
  }
  const int objects = ImageObjectsRecorded(text);
  if (objects < 0 || objects > kImageObjectsMax) std::abort();
  if (objects > 0) {
    if (ImageObjectsRecorded("external = {" + ImageExternalOptions(objects, "") + "};") != objects)
      std::abort();
    tarn::fuzz::Accepted();
  }
  return 0;
}

// Records as the agent writes them: a backup record with its tree and the
// hold its partition task named, a restore record with its source overrides;
// and the options a backup stores with an image's object.
void FuzzSeeds(tarn::fuzz::Seeds* seeds) {
  // Room for a tree of some dozens of table spaces.
  seeds->maxLen = kVoFixedSize + 8192;
  VendorOptions backup;
  backup.variables = VendorOptionsVariables("db2_full", "-server cs1 -debug 1-99 fz") + "\n" +
                     DB2PaceHolderLine({3, 4242, 987654321, 0x123456789abcdef});
  backup.barlist = "db2_full";
  backup.mode = 1;
  backup.hasTree = true;
  DataTreeAppend(&backup.dataTree, "db2inst1", "SAMPLE");
  DataTreeAppend(&backup.dataTree, "db2inst1", "SAMPLE", "SYSCATSPACE");
  DataTreeAppend(&backup.dataTree, "db2inst1", "SAMPLE", "USERSPACE1");
  VendorOptions restore;
  restore.variables = VendorOptionsVariables("db2_full", "-server cs1");
  restore.barlist = "db2_full";
  restore.restoreHost = "db2host.example.com";
  restore.restoreInstance = "db2inst2";
  restore.mode = 2;
  for (const auto& [name, options] : {std::pair{"backup", backup}, std::pair{"restore", restore}}) {
    std::vector<std::uint8_t> record;
    if (VendorOptionsWrite(options, &record) != 0) std::abort();
    seeds->Add(name, record);
  }
  seeds->Add("stored",
             "-baropt \"external = {" + ImageExternalOptions(2, backup.dataTree) + "};\"");
}
