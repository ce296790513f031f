// The storage objects of a session that the modules hold: data sets, their read and write
// lists, utility files and file streams. Private to platform/storage.
#pragma once

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/context.h"
#include "platform/storage/dataset.h"

namespace qtx::platform::storage {

struct DataSetHandle;
struct ListImpl;

inline constexpr uint32_t kDataSetMagic = 0x51445331;  // "QDS1"
inline constexpr uint32_t kReadListMagic = 0x51524c31;
inline constexpr uint32_t kWriteListMagic = 0x51574c31;

// What the module holds: the header it reads at the front, then ours.
struct DataSetObject {
  HostDataSetHeader header;
  uint32_t magic;
  DataSetHandle* handle;
};
struct ListObject {
  HostListHeader header;
  uint32_t magic;
  ListImpl* impl;
};

// A variable's descriptor with the texts it points to.
struct VariableInfo {
  std::string name, label, formatName, informatName;
  VariableDescriptor desc;
};

// One output variable of a write list.
struct OutVar {
  Variable var;
  uint8_t* buffer = nullptr;
  int32_t bufferSize = 0;
  DataSetHandle* source = nullptr;  // a variable copied from an input data set
  int sourceIndex = -1;
};

struct ListImpl {
  ListObject object{};
  DataSetHandle* dataSet = nullptr;
  bool write = false;
  // Read lists: bound variables.
  struct Binding {
    int index;
    uint8_t* buffer;
    int32_t size;
  };
  std::vector<Binding> bindings;
  // Write lists.
  std::vector<OutVar> outVars;
  bool committed = false;
};

struct DataSetHandle {
  DataSetObject object{};
  Session* session = nullptr;
  MemberFiles files;
  bool write = false;
  bool reported = false;  // a read error was logged
  bool walkFailed = false;  // a row could not be read in the step's walk: no more rows come
  std::unique_ptr<DataSetReader> reader;
  // Writing: the schema grows with the write list's definitions, the writer starts at commit.
  Schema outSchema;
  std::unique_ptr<DataSetWriter> writer;
  ListImpl* writeList = nullptr;
  Row outRow;
  std::string label;
  bool labelSet = false;
  // Descriptors by variable number, made when first asked for: a data set of a million
  // columns of which a step reads two describes two. varCount is the number of variables.
  std::map<int32_t, VariableInfo> vars;
  int32_t varCount = 0;
  std::vector<int32_t> byNumbers;
  std::string byText;
};

// A scratch stream: held in memory (the reader rewinds and empties it for every BY group)
// until it would pass kUtilityMemoryLimit bytes, then in its file, created with the stream.
struct UtilityFile {
  static constexpr int64_t kUtilityMemoryLimit = int64_t{8} << 20;
  uint32_t magic = 0x51555431;
  std::FILE* file = nullptr;
  int lastOp = 0;  // 1 read, 2 write: stdio needs a seek between the two
  bool spilled = false;
  std::vector<char> data;  // the contents while not spilled
  int64_t position = 0;
};

struct FileStream {
  HostFileStream header{};
  uint32_t magic = 0x51465331;
  std::vector<char> data;
};

struct Registry {
  std::vector<std::unique_ptr<DataSetHandle>> dataSets;
  std::vector<std::unique_ptr<ListImpl>> lists;
  std::vector<std::unique_ptr<UtilityFile>> utilityFiles;
  std::vector<std::unique_ptr<FileStream>> fileStreams;
  std::set<std::string> folders;  // folders handed to the module (hostLibrefCheck)
  // Outputs the step closed: complete under their temporary names, they replace their data
  // sets when the step ends well (or when the step opens one of them for reading).
  std::vector<std::unique_ptr<DataSetWriter>> pending;
};

// The registry of the current session.
Registry& registry();
Registry& registryOf(Session& session);

DataSetHandle* handleOf(void* dataSet);
ListImpl* listOf(void* list, uint32_t magic);

// Logs a failure of reading or writing data; inside a step the step then stops with an error
// (the data it was given cannot be trusted), outside one it returns.
void failStep(const std::string& text);
void logStorageError(const std::string& text);

}  // namespace qtx::platform::storage
