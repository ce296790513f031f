// A small stand-in for libFuzzer's driver, for builds without it (g++): runs every file of the
// corpus folders given, then mutates them at random for -max_total_time seconds. Arguments
// as libFuzzer's: folders, -max_total_time=S, -seed=N, -artifact_prefix=P; files given by name
// are run once each, alone (a finding replayed); others are ignored. An input that crashes (a
// signal or a sanitizer report) is kept as P crash-<hash>, as libFuzzer keeps it. It finds what
// a sanitizer reports on inputs near the corpus; `make fuzz` runs the real thing under clang.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Present when a sanitizer runtime is linked: called before it ends the process on a report.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

// The input being run and the file it is kept in should it crash, ready before it runs: the
// crash handlers may only write.
const uint8_t* g_input = nullptr;
size_t g_inputSize = 0;
std::string g_artifactPrefix;
char g_artifact[4096];

void keepInput() {
  const uint8_t* data = g_input;
  g_input = nullptr;  // once: a signal raised while keeping it does not come back here
  if (!data) return;
  const int fd = ::open(g_artifact, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  for (size_t done = 0; done < g_inputSize;) {
    const ssize_t n = ::write(fd, data + done, g_inputSize - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
  const char head[] = "crashing input kept: ";
  [[maybe_unused]] ssize_t w = ::write(2, head, sizeof head - 1);
  w = ::write(2, g_artifact, std::strlen(g_artifact));
  w = ::write(2, "\n", 1);
}

void onCrash(int sig) {
  keepInput();
  signal(sig, SIG_DFL);
  raise(sig);
}

// The handlers of signals nobody else claims: the sanitizers report a SIGSEGV themselves and
// then call the death callback; a step's own SIGFPE handler stands while the step runs.
void catchCrashes() {
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(&keepInput);
  for (int sig : {SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGSEGV}) {
    if (__sanitizer_set_death_callback && (sig == SIGSEGV || sig == SIGBUS)) continue;
    signal(sig, &onCrash);
  }
}

void run(const std::string& input) {
  // A copy of exactly the input's size, so that a read past its end is seen.
  std::vector<uint8_t> copy(input.begin(), input.end());
  uint64_t hash = 1469598103934665603ull;  // FNV-1a: the same input keeps the same name
  for (uint8_t c : copy) hash = (hash ^ c) * 1099511628211ull;
  std::snprintf(g_artifact, sizeof g_artifact, "%scrash-%016llx", g_artifactPrefix.c_str(),
                static_cast<unsigned long long>(hash));
  g_inputSize = copy.size();
  g_input = copy.data();
  LLVMFuzzerTestOneInput(copy.data(), copy.size());
  g_input = nullptr;
}

std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string mutate(std::string t, const std::vector<std::string>& corpus, std::mt19937_64& rng) {
  static const std::string specials[] = {"\"", "'", ",", ";", "\n", "\r\n", "{", "}", "[", "]", "<", ">", "&",
                                         "/*", "*/", "(", ")", "=", "1e999", "-", "nan", "inf", "NA", "\xEF\xBB\xBF",
                                         "\xff", std::string(1, '\0'), "9999999999999999999999", "1582-01-01",
                                         "0001-01-01", "RUN;", "PROC QTXDIAGNOSE ", "\\u0000", "1e100", "-1e100",
                                         "5e102", "1e-100"};
  const int rounds = 1 + static_cast<int>(rng() % 4);
  for (int m = 0; m < rounds; ++m) {
    size_t at = t.empty() ? 0 : rng() % (t.size() + 1);
    switch (rng() % 6) {
      case 0: t.resize(at); break;
      case 1: if (at < t.size()) t[at] = static_cast<char>(t[at] ^ (1 << (rng() % 8))); break;
      case 2: t.insert(at, specials[rng() % (sizeof specials / sizeof *specials)]); break;
      case 3: t.erase(at, 1 + rng() % 20); break;
      case 4: {  // repeat a piece
        size_t n = std::min<size_t>(t.size() - std::min(at, t.size()), 1 + rng() % 40);
        std::string piece = t.substr(std::min(at, t.size()), n);
        for (int k = static_cast<int>(rng() % 50); k > 0; --k) t.insert(at, piece);
        break;
      }
      default: {  // splice another input's tail
        const std::string& other = corpus[rng() % corpus.size()];
        size_t from = other.empty() ? 0 : rng() % other.size();
        t = t.substr(0, at) + other.substr(from);
        break;
      }
    }
    if (t.size() > (1u << 20)) t.resize(1u << 20);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 0;
  uint64_t seed = 1;
  std::vector<std::string> corpus, single;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("-max_total_time=", 0) == 0) seconds = std::atof(a.c_str() + 16);
    else if (a.rfind("-seed=", 0) == 0) seed = std::strtoull(a.c_str() + 6, nullptr, 10);
    else if (a.rfind("-artifact_prefix=", 0) == 0) g_artifactPrefix = a.substr(17);
    else if (a[0] == '-') continue;
    else if (std::filesystem::is_regular_file(a)) single.push_back(a);
    else if (std::filesystem::is_directory(a)) {
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::directory_iterator(a))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) {
        corpus.push_back(fileText(f));
      }
    }
  }
  catchCrashes();
  long runs = 0;
  for (const std::string& f : single) run(fileText(f)), ++runs;
  if (!single.empty()) {
    std::printf("%s: %ld inputs run alone, no finding\n", argv[0], runs);
    return 0;
  }
  if (corpus.empty()) corpus.emplace_back();
  for (const std::string& c : corpus) run(c), ++runs;
  std::mt19937_64 rng(seed);
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
    run(mutate(corpus[rng() % corpus.size()], corpus, rng));
    ++runs;
  }
  std::printf("%s: %ld runs (%zu corpus inputs), no finding\n", argv[0], runs, corpus.size());
  std::printf("stat::number_of_executed_units: %ld\n", runs);  // as libFuzzer prints it (run.sh reads it)
  return 0;
}
