// A small stand-in for libFuzzer's driver, for builds without it (g++): runs every file of the
// corpus folders given, then mutates them at random for -max_total_time seconds. Arguments
// as libFuzzer's: folders, -max_total_time=S, -seed=N; others are ignored. It finds what a
// sanitizer reports on inputs near the corpus; `make fuzz` runs the real thing under clang.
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

namespace {

void run(const std::string& input) {
  // A copy of exactly the input's size, so that a read past its end is seen.
  std::vector<uint8_t> copy(input.begin(), input.end());
  LLVMFuzzerTestOneInput(copy.data(), copy.size());
}

std::string mutate(std::string t, const std::vector<std::string>& corpus, std::mt19937_64& rng) {
  static const std::string specials[] = {"\"", "'", ",", ";", "\n", "\r\n", "{", "}", "[", "]", "<", ">", "&",
                                         "/*", "*/", "(", ")", "=", "1e999", "-", "nan", "inf", "NA", "\xEF\xBB\xBF",
                                         "\xff", std::string(1, '\0'), "9999999999999999999999", "1582-01-01",
                                         "0001-01-01", "RUN;", "PROC QTXDIAGNOSE ", "\\u0000"};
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
  std::vector<std::string> corpus;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("-max_total_time=", 0) == 0) seconds = std::atof(a.c_str() + 16);
    else if (a.rfind("-seed=", 0) == 0) seed = std::strtoull(a.c_str() + 6, nullptr, 10);
    else if (a[0] == '-') continue;
    else if (std::filesystem::is_directory(a)) {
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::directory_iterator(a))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        corpus.push_back(s.str());
      }
    }
  }
  if (corpus.empty()) corpus.emplace_back();
  long runs = 0;
  for (const std::string& c : corpus) run(c), ++runs;
  std::mt19937_64 rng(seed);
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
    run(mutate(corpus[rng() % corpus.size()], corpus, rng));
    ++runs;
  }
  std::printf("%s: %ld runs (%zu corpus inputs), no finding\n", argv[0], runs, corpus.size());
  return 0;
}
