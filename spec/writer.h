// The diagnose procedure's output of chosen models: for the current series, the candidate
// specification documents with their references, stored as repository entries under free
// entry names together with the series' selection list, and one row per series in the
// series-to-list data set that tells the forecasting engine which list belongs to which series.
#pragma once

#include <cstdint>

#include "host/context.h"
#include "host/util/textbuf.h"
#include "spec/loader.h"
#include "spec/naming.h"
#include "spec/repository.h"
#include "spec/selection.h"

namespace qtx {

// One input or event reference of a specification.
struct DiagModelReference {
  Name32 model;
  Name32 series;
  Name32 variable;   // the input variable, or the event
  Name32 type;       // "INPUT" or "EVENT"
  int32_t nodiff;
};

// One candidate specification of the current series.
struct DiagSpecRecord {
  int32_t kind;              // 2 ARIMA, 3 UCM, 4 ESM, 5 IDM (0: an empty entry)
  char* text;                // NUL-terminated copy owned by the writer
  Name32 entryName;          // set when the document is stored
  SpecLabel label;
  char signature[kSignatureLength];
  int32_t inputCount;
  int32_t inputCapacity;
  DiagModelReference* inputs;
  int32_t eventCount;
  int32_t eventCapacity;
  DiagModelReference* events;
};

struct DiagSeriesEntry {
  Name32 name;
  DiagSpecRecord* specs;
  int32_t specCount;
  int32_t specCapacity;
};

// Where the documents go.
enum WriterRepositoryMode : int32_t {
  kWriterDirectory = 0,    // outputName is a folder: documents are files <entry>.xml in it
  kWriterRepository = 1,   // outputName is a catalog "library.catalog"
};

// A stored entry of a generated-name sequence by the digest of its text. A selection list the
// diagnosis wrote also keeps the entries it names, in their order (listFiles[firstFile...]).
struct EntryDigest {
  uint64_t digest;
  int32_t prefix;
  int32_t number;     // the number after the prefix
  int32_t firstFile;
  int32_t fileCount;  // -1: not a diagnosis' selection list
  Name32 name;
};

struct SelectionListWriter {
  HostPool* pool;
  int32_t mode;
  int32_t criterion;
  int32_t holdoutAbsolute;
  double holdoutPercent;
  double sigLevel;              // missing: no SigLevel element
  double intervalThreshold;
  NameList256 label;            // the working label of the current series' list
  Name32 prefixes[4];           // 0 default, 1 specifications, 2 selection lists, 3 combination lists
  SelectionList* loadedList;
  SelectionListLoader* loader;
  CombinationOptions* combination;
  ModelRepository* repository;  // repository mode only
  int32_t repositoryMode;
  const char* outputName;       // "library.catalog", or the folder ending in separators
  DiagSeriesEntry series;
  int32_t seriesCount;
  int32_t criterionFromOptions;
  int32_t writeChoose;
  // The series-to-list row.
  Name32 rowName, rowSelect, rowModel, rowModelVar, rowScore, rowDsVar, rowVarType;
  double rowStatus;
  // The current row of the selection input data set.
  Name32 inputName;
  Name32 inputSelect;
  // The stored entries of each generated-name prefix by a digest of their text (catalog
  // entries, or a folder's document files), read once a step at the prefix's first document: a document finds its identical
  // entry wherever the name counter stands. A prefix's entries lie together, by number
  // (digestFirst[p] to digestEnd[p]). Blocks of the writer's pool.
  EntryDigest* digests;
  int32_t digestCount, digestCapacity;
  uint8_t digestsRead[4];
  int32_t digestFirst[4], digestEnd[4];
  Name32* listFiles;
  int32_t listFileCount, listFileCapacity;
  // The series' place among the stored selection lists: the lists of a step are stored in the
  // order of its series, so the n-th list is, in a re-run, the n-th series' own. listPlace is
  // the index in digests after the list of the last place.
  int32_t listPlace;
  // The stored lists by the texts of their first k specifications, for every k (sorted by key,
  // then list): a changed series finds the first list that fits without reading them all.
  struct ListKey {
    uint64_t key;
    int32_t list;  // index in digests
  }* listKeys;
  int32_t listKeyCount, listKeyCapacity;
  uint8_t listKeysBuilt;
  // The lists read from the repository whose names were checked (selTellUnknownNames), each
  // once a step however many series name it. A block of the writer's pool.
  Name32* checkedLists;
  int32_t checkedListCount, checkedListCapacity;
  // The lock file of the repository (null or empty: none), held from the step's first stored
  // document until the writer closes: diagnoses storing into one repository take turns, so each
  // reads the entries of those before it and stores no document twice.
  const char* lockPath;
  int32_t lockFd;  // valid while lockHeld
  uint8_t lockHeld;
};

int32_t selWriterOpen(HostPool* pool, int32_t mode, int32_t criterion, int32_t holdoutAbsolute, double holdoutPercent,
                      double sigLevel, double intervalThreshold, const NameList256* label, const Name32* prefix0,
                      const Name32* prefix1, const Name32* prefix2, const Name32* prefix3, int32_t repositoryMode,
                      SelectionListWriter* writer);
int32_t selWriterClose(int32_t repositoryMode, SelectionListWriter* writer);
// Takes the repository's lock (waiting, with a note, while another run holds it); nothing when
// the writer names no lock file or the file cannot be made. Releases it (selWriterUnlock).
void selWriterLock(SelectionListWriter* writer);
void selWriterUnlock(SelectionListWriter* writer);
// 0 when new files can be made in the folder (a file made and removed), else the errno of
// the failure: a step storing documents there for every series checks this once, before
// the first.
int32_t selFolderTakesFiles(const char* folder, int32_t length);
int32_t selAddSeries(SelectionListWriter* writer, const Name32* name);
// A null text empties the current series' list of specifications. -1 when memory fails.
int32_t selAddSpec(SelectionListWriter* writer, const char* text, const SpecLabel* label, const char* signature18,
                   int32_t kind);
// References of the last specification added; -1 when memory fails or there is no specification.
int32_t selAddInput(SelectionListWriter* writer, const Name32* variable);
int32_t selAddEvent(SelectionListWriter* writer, const Name32* event, int32_t nodiff);
int32_t selResetSeries(SelectionListWriter* writer);
// A document offered for a generated name: a name taken by an entry that holds this same
// document already is reused instead of a new name claimed (same: 1 the same, 0 not, -1 no
// memory), so that a run repeated over the same data adds nothing to the repository.
struct EntryMatch {
  int32_t (*same)(EntryMatch* self, const Name32& name);
  bool reused;
};
// 0 a free name (or, with a match, the name of the same document: match->reused), 1 the
// counter ran out, -1 a repository failure.
int32_t selNextFreeEntryName(SelectionListWriter* writer, int32_t prefix, Name32* name, int32_t* counter,
                             EntryMatch* match = nullptr);
// Loads the base list: 0 loaded, the load's positive result when there is no list to use, its
// negative one on a failure.
int32_t selLoadList(SelectionListWriter* writer, const Name32* name);
// Warns of each element and attribute of a list read from the repository that the list's reader
// does not know (a misspelt name is passed over, and the lists written from it lose it), once a
// step for each list name. how says where the list was named ("INSELECTNAME= names").
void selTellUnknownNames(SelectionListWriter* writer, const char* name, int32_t length, const char* text,
                         int64_t textLength, const char* how);
int32_t selCreateMapDataSet(SelectionListWriter* writer, void* source, int32_t byCount, const int32_t* byList,
                            DataSetRecord* output);
// Stores the current series' documents and list and writes its row; 0, -1 or 1.
int32_t selWriteSeriesLists(HostPool* pool, SelectionListWriter* writer, DataSetRecord* selectionInput,
                            DataSetRecord* output, int32_t repositoryMode, int32_t* counter0, int32_t* counter1,
                            int32_t* counter2, int32_t* counter3);

// Directory output: writes text to <folder>/<name>.xml through the file reference "MODEL";
// 0 done, a negative host status otherwise. Exposed for the list composition.
int32_t selWriteDocumentFile(const SelectionListWriter* writer, const Name32* name, const char* text, int64_t length);
// Directory output: whether <folder>/<name>.xml exists: RepoResult::kEntryPresent's number (the file stays
// assigned to selDocumentReference() for reading), kEntryAbsent's, negative on a failure.
int32_t selDocumentFileExists(const SelectionListWriter* writer, const Name32* name);
// Claims a free document name of a folder repository by creating its file empty and
// exclusively: kEntryAbsent's number claimed, kEntryPresent's taken (by this run or another),
// -1 failure.
int32_t selClaimDocumentFile(const SelectionListWriter* writer, const Name32* name);
// Gives back a claimed name whose document was never written (its file is still empty).
void selReleaseDocumentFile(const SelectionListWriter* writer, const Name32* name);
// The file reference (8 characters) of the folder's documents, and its release.
const char* selDocumentReference();
void selDocumentReferenceClear();

}  // namespace qtx
