// The session of the qtx host: one process is one session. It owns the host context the
// modules see, the service tables, pools, conditions, the log, options, symbols, libraries,
// file references, session items and the step runner.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/context.h"
#include "host/services.h"
#include "platform/session/progress.h"

namespace qtx::platform {

// The status of a data set row that could not be read: its error is in the log already.
inline constexpr int32_t kStatusRowUnreadable = static_cast<int32_t>(0x80000807u);

class Pool;
class MessageCatalog;

struct SourceLocation {
  std::string file;
  int line = 0;
  int column = 0;
  std::string describe() const;  // "file:line:column" (column omitted when 0)
};

// One PROC step: its procedure name, the text of its statements and where that text starts.
// The text begins right after the procedure name (so it opens with the procedure statement's
// options and their ';') and ends before the RUN statement.
struct StepSource {
  std::string procedure;
  std::string text;
  SourceLocation start;
};

enum class LogLevel { Plain, Note, Warning, Error };

// A line of the log as it is written: control bytes and bytes that are no UTF-8 shown as \xNN.
std::string logShownText(const std::string& line);

struct SessionConfig {
  std::filesystem::path workDir;        // empty: a fresh temporary folder, removed at exit
  bool keepWorkDir = false;
  std::filesystem::path moduleDir;      // where zunqtxdi.so and zunqtxen.so live
  std::filesystem::path messageDir;     // message catalogs
  std::filesystem::path helpLibraryDir; // ZUNHELP; empty: moduleDir/zunhelp
  std::ostream* log = nullptr;          // default std::cerr
  std::ostream* listing = nullptr;      // default std::cout
  // The ZUNUSER library's folder; empty: $QTX_HOME/zunuser, else $XDG_DATA_HOME/qtx/zunuser,
  // else ~/.local/share/qtx/zunuser. Tests point it into their own temporary folder.
  std::filesystem::path userLibraryDir;
};

class Session {
 public:
  explicit Session(SessionConfig config);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  static Session* current();

  HostContext* context() { return &context_; }
  void* instanceHandle() { return instanceWords_.data(); }
  ProcedureInstance* procedureInstance() { return &procedure_; }

  // Service tables.
  template <class Svc>
  void install(typename Svc::Fn fn) {
    tables_[Svc::table][Svc::slot] = reinterpret_cast<HostServiceEntry>(fn);
  }
  HostServiceEntry entry(int table, int slot) const { return tables_[table][slot]; }

  // Pools. Pools made while a step runs are reclaimed when it ends.
  Pool* createPool(Pool* parent);
  void destroyPool(Pool* pool);
  HostPool* defaultPool();
  HostPool* longLivedPool();
  // Test hook: the n-th allocation from now fails (0 switches it off); `persistent`: that one
  // and every allocation after it fail.
  void failAllocationAfter(int64_t n, bool persistent = false) {
    allocationCountdown_ = n;
    allocationFailsOn_ = persistent && n > 0;
  }
  size_t poolCount() const { return pools_.size(); }
  bool allocationShouldFail();
  // Allocations counted so far (pools and storage): the range a test walks the hook over.
  int64_t allocationsCounted() const { return allocationsCounted_; }
  // Notes that an allocation of the running step failed (the hook's or a real one).
  void noteAllocationFailure() { allocationFailed_ = true; }
  bool stepAllocationFailed() const { return allocationFailed_; }
  // An out-of-memory error, logged once a step: the failure is often reported by each caller
  // it passes through.
  void logOutOfMemory(const std::string& text) {
    if (outOfMemoryTold_ && currentStep_) return;
    outOfMemoryTold_ = true;
    logError(text);
  }
  bool outOfMemoryTold() const { return outOfMemoryTold_; }

  // Pending conditions.
  // `told`: the failure's own error is in the log already; reporting the condition adds none.
  void setCondition(int32_t code, bool told = false) {
    condition_ = code;
    conditionTold_ = told && code != 0;
  }
  int32_t condition() const { return condition_; }
  bool conditionTold() const { return conditionTold_; }
  int32_t takeCondition() {
    int32_t c = condition_;
    condition_ = 0;
    conditionTold_ = false;
    return c;
  }

  // Log and listing.
  void issue(int set, int number, ...);
  void issueV(int set, int number, va_list ap);
  // Called after each catalog message with its arguments, to add what the message's own
  // text cannot know (what a data set's column looks like); null: nothing.
  using MessageFollowUp = void (*)(Session& session, int set, int number, va_list ap);
  void setMessageFollowUp(MessageFollowUp followUp) { followUp_ = followUp; }
  void log(LogLevel level, const std::string& text);
  void logNote(const std::string& text) { log(LogLevel::Note, text); }
  void logWarning(const std::string& text) { log(LogLevel::Warning, text); }
  void logError(const std::string& text) { log(LogLevel::Error, text); }
  std::ostream& listing() { return *listing_; }
  std::ostream& logStream() { return *log_; }
  MessageCatalog& messages() { return *messages_; }
  struct Counts { int notes = 0, warnings = 0, errors = 0; };
  const Counts& stepCounts() const { return counts_; }
  // Errors logged in the whole session, in steps or not: a run that logged one is no success.
  int sessionErrors() const { return sessionErrors_; }
  // Errors a step counted but its message filter kept out of the log (ERRORCONTROL=): they
  // make the run no success as a logged one does.
  void addHeldErrors(int count) { heldErrors_ += count; }
  int heldErrors() const { return heldErrors_; }
  // A message repeated in a step is shown kShownRepeats times; the step's end shows it once
  // more with the number of times it was issued.
  static constexpr int64_t kShownRepeats = 3;
  void flushRepeatedMessages();

  // Options and symbols (names are case-insensitive).
  void setOption(const std::string& name, const std::string& value);
  std::optional<std::string> option(const std::string& name) const;
  const std::string* optionText(const std::string& name) const;
  void setSymbol(const std::string& name, const std::string& value);
  std::optional<std::string> symbol(const std::string& name) const;

  // Libraries and file references. assignLibrary throws std::runtime_error with a clear text
  // when the name is malformed or the folder does not exist.
  void assignLibrary(const std::string& name, const std::filesystem::path& dir, bool readOnly = false);
  std::optional<std::filesystem::path> libraryPath(const std::string& name);
  bool libraryReadOnly(const std::string& name) const;
  void assignFileRef(const std::string& name, const std::filesystem::path& path);
  std::optional<std::filesystem::path> fileRefPath(const std::string& name) const;
  void clearFileRef(const std::string& name);
  const std::filesystem::path& workDir() const { return workDir_; }
  const std::filesystem::path& moduleDir() const { return config_.moduleDir; }

  // Session items.
  struct Item {
    std::string name;
    HostCallable destructor = nullptr;
    bool live = false;
  };
  int32_t itemCreate(uint32_t* id, void* value, HostCallable destructor);
  int32_t itemDelete(uint32_t id);
  int32_t itemSet(uint32_t id, void* value);
  int32_t itemName(const std::string& name, uint32_t id);
  int32_t itemFind(const std::string& name, uint32_t* id);

  // Callables: module functions the host calls back.
  struct Callable {
    void* fn;
    void* moduleData;
  };
  HostCallable makeCallable(void* fn, void* moduleData);
  void releaseCallable(void* fn);

  // Steps.
  void addStepEndHook(std::function<void()> hook) { stepEndHooks_.push_back(std::move(hook)); }
  int runStep(const StepSource& source);
  // Runs a body as one step: the step's floating-point state, traps, interrupts, stop and
  // step-end clean-up, exactly as for a module's procedure entry. Returns the return code.
  int runInStep(const StepSource& source, const std::function<int32_t()>& body);
  const StepSource* currentStepSource() const { return currentStep_; }
  // The return code of the step that is ending (valid in step-end hooks) or last ended.
  int32_t stepRunCode() const { return stepRunCode_; }
  // A step-end hook whose work failed (an output that could not be stored) makes the step's
  // return code nonzero; the first failure's code stays.
  void failEndingStep(int32_t runCode) {
    if (stepRunCode_ == 0) stepRunCode_ = runCode;
  }
  bool inStep() const { return currentStep_ != nullptr; }
  // How the running step ends, for what it keeps: a step that was stopped (an interrupt, a trap,
  // no memory, an internal error) leaves its outputs as they were; one that walked its input to
  // the end keeps them whatever its return code.
  void markStepStopped() { stepStopped_ = true; }
  void markInputWalked() { inputWalked_ = true; }
  // The step's statements had errors (its parser said so), whatever return code it ends with.
  void markStatementErrors() { statementErrors_ = true; }
  bool stepHadStatementErrors() const { return statementErrors_; }
  // The step's main input could not be opened (absent, unreadable): the data's error, not
  // the statements', whichever return code the procedure stops with.
  void markMainInputFailed() { mainInputFailed_ = true; }
  bool stepMainInputFailed() const { return mainInputFailed_; }
  bool stepKeepsOutputs() const;
  StepProgress& progress() { return progress_; }
  void setInterruptHandler(HostCallable handler) { interruptHandler_ = handler; }
  HostCallable interruptHandler() const { return interruptHandler_; }
  // Fits armed against floating-point traps (nested, per thread): a trap raised on a thread
  // inside one throws FloatingPointTrapped there.
  void fitGuard(bool enter);
  // Asks for an interrupt; the handler runs at the next service call that polls.
  void requestInterrupt() { interruptRequested_ = 1; }
  void pollInterrupt();
  // Acts only on a SIGINT or SIGTERM that came: cheap enough for loops that read data.
  void pollStopSignal();
  // Test hook: request an interrupt when the n-th poll from now happens.
  void interruptAfterPolls(int64_t n) { interruptCountdown_ = n; }
  // SIGINT and SIGTERM for the whole run (qtx): a step running is interrupted, and the run
  // ends after it; stopSignal() tells which came (0: none).
  static void catchStopSignals();
  static int stopSignal();
  // Name of the module file that runs a procedure, or empty when unknown.
  static std::string moduleForProcedure(const std::string& procedure);

  // Runs the module's own interrupt handler for a floating-point trap (signal context).
  void deliverFloatingPointTrap();

 private:
  friend class Pool;
  void buildContext();
  void runSessionItemDestructors();

  SessionConfig config_;
  std::filesystem::path workDir_;
  bool removeWorkDir_ = false;
  int workOwnerFd_ = -1;  // the locked owner file of a fresh WORK folder
  std::vector<std::filesystem::path> sweptWorkDirs_;  // killed runs' WORK folders removed at the start
  std::ostream* log_;
  std::ostream* listing_;
  std::unique_ptr<MessageCatalog> messages_;
  Counts counts_;
  int sessionErrors_ = 0;
  int heldErrors_ = 0;
  struct Repeat { LogLevel level; int64_t count; };
  std::unordered_map<std::string, Repeat> repeats_;
  std::vector<std::string> repeatOrder_;
  void countMessage(LogLevel level);
  void writeLog(LogLevel level, const std::string& text);

  HostContext context_{};
  ProcedureInstance procedure_{};
  ProcedureRecord72 record72_{};
  ProcedureRecord80 record80_{};
  std::vector<HostServiceTable> tables_;
  std::vector<std::vector<HostServiceEntry>> tableStorage_;
  std::vector<uint8_t> tablesInUse_;
  std::vector<void*> instanceWords_;
  std::vector<std::vector<void*>> itemPages_;
  std::unordered_map<uint32_t, Item> items_;
  uint32_t nextItem_ = 1;

  std::vector<std::unique_ptr<Pool>> pools_;
  Pool* defaultPool_ = nullptr;
  Pool* longLivedPool_ = nullptr;
  int64_t allocationCountdown_ = 0;
  bool allocationFailsOn_ = false;  // the hook's failure persists
  int64_t allocationsCounted_ = 0;
  bool allocationFailed_ = false;  // in the running step
  bool outOfMemoryTold_ = false;   // in the running step
  int32_t condition_ = 0;
  bool conditionTold_ = false;

  std::map<std::string, std::string> options_;
  std::map<std::string, std::string> symbols_;
  struct Library { std::filesystem::path dir; bool readOnly; };
  std::map<std::string, Library> libraries_;
  std::map<std::string, std::filesystem::path> fileRefs_;
  std::vector<std::unique_ptr<Callable>> callables_;

  std::vector<std::function<void()>> stepEndHooks_;
  StepProgress progress_;
  MessageFollowUp followUp_ = nullptr;
  const StepSource* currentStep_ = nullptr;
  int32_t stepRunCode_ = 0;
  bool stepStopped_ = false;
  bool inputWalked_ = false;
  bool statementErrors_ = false;
  bool mainInputFailed_ = false;
  HostCallable interruptHandler_ = nullptr;
  volatile int interruptRequested_ = 0;
  int64_t interruptCountdown_ = 0;
  struct LoadedModule {
    void* handle;
    void* entry;
  };
  std::map<std::string, LoadedModule> modules_;
  uint8_t upcase_[256];
  uint8_t charClass_[256];
};

Session& session();

// Service installers run when a session starts; each platform folder registers its own.
using Installer = void (*)(Session&);
bool registerInstaller(Installer installer);

#define QTX_INSTALLER(name)                                                     \
  static void name(::qtx::platform::Session& s);                                \
  [[maybe_unused]] static const bool name##_registered = ::qtx::platform::registerInstaller(&name); \
  static void name([[maybe_unused]] ::qtx::platform::Session& s)

// A host memory pool: blocks are zero-filled and their sizes known.
//
// A series' fits take and drop the same small blocks over and over (a pool reset between
// candidate models), so small blocks and the block map's nodes are kept when released and
// handed out again (zero-filled) instead of going back to the C heap, up to kSpareLimit bytes
// of blocks a pool.
class Pool : public HostPool {
 public:
  Pool(Session* session, Pool* parent, bool stepOwned);
  ~Pool();
  void* allocate(int64_t bytes);
  void release(void* block);
  void* reallocate(void* block, int64_t newSize);
  void reset();
  size_t blockCount() const { return blocks_.size(); }
  int64_t blockSize(void* block) const;
  bool stepOwned() const { return stepOwned_; }
  Pool* parent() const { return parent_; }

  // Blocks of up to 16 << (kSpareClasses - 1) bytes are kept, by power-of-two class.
  static constexpr int kSpareClasses = 13;
  static constexpr int64_t kSpareLimit = int64_t{4} << 20;

 private:
  using BlockMap = std::unordered_map<void*, int64_t>;
  // Gives a block back: kept as a spare when small and room is left, else freed.
  void drop(void* block, int64_t bytes);
  void freeSpares();

  Session* session_;
  Pool* parent_;
  bool stepOwned_;
  BlockMap blocks_;
  std::vector<BlockMap::node_type> spareNodes_;
  std::vector<void*> spares_[kSpareClasses];
  int64_t spareBytes_ = 0;
};

// Uppercases ASCII names for case-insensitive lookups.
std::string upper(std::string text);

}  // namespace qtx::platform
