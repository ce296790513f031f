// What the fuzz targets of the engine share: a folder with a model repository (the test
// programs' documents and a list of every family) and a small monthly series beside its
// external forecasts, made once; a program run through the host as qtx runs it, its log
// dropped after each input.
#pragma once

#include <fstream>
#include <string>

#include "fuzz/fuzz_host.h"
#include "platform/language/program.h"

namespace qtx::fuzz {

namespace fs = std::filesystem;

inline const fs::path& engineFolder() {
  static const fs::path dir = [] {
    fs::path d = host().session().workDir() / "engine-fuzz";
    fs::create_directories(d / "m");
    fs::create_directories(d / "in");
    const fs::path src = fs::path(test::sourceDir()) / "tests/programs";
    for (const auto& e : fs::directory_iterator(src / "models"))
      if (e.path().extension() == ".xml") fs::copy_file(e.path(), d / "m" / e.path().filename());
    fs::copy_file(src / "data/ucm_models/SEASLEVEL.xml", d / "m" / "SEASLEVEL.xml", fs::copy_options::overwrite_existing);
    std::ofstream(d / "m" / "ALLFAM.xml")
        << "<ModelSelection name=\"ALLFAM\">\n<ModelSpec file=\"ESMBEST\"/>\n<ModelSpec file=\"AIRLINE\"/>\n"
           "<ModelSpec file=\"SEASLEVEL\"/>\n<ModelSpec file=\"IDMBEST\"/>\n<ModelSpec file=\"EXTV\">\n<External>\n"
           "<Dataset predict=\"Fc\"/>\n</External>\n</ModelSpec>\n<ModelSpec file=\"COMB\"/>\n</ModelSelection>\n";
    // The airline model with the event PROMO of INEVENT= as its input.
    std::ofstream(d / "m" / "EVLIST.xml") << "<ModelSelection name=\"EVLIST\">\n<ModelSpec file=\"AIRLINE\">\n"
                                             "<Event model=\"_NONE_\" event=\"PROMO\" nodiff=\"0\"/>\n"
                                             "</ModelSpec>\n</ModelSelection>\n";
    // The fuzzed document as a member of a list, whatever its family.
    std::ofstream(d / "m" / "FZLIST.xml") << "<ModelSelection name=\"FZLIST\">\n<ModelSpec file=\"FZ\"/>\n</ModelSelection>\n";
    std::ofstream csv(d / "in" / "monthly.csv");
    csv << "date,v,fc\n";
    for (int i = 0; i < 36; ++i) {
      int v = 100 + 2 * i + (i * 7 % 12);
      csv << 2018 + i / 12 << "-" << (i % 12 < 9 ? "0" : "") << i % 12 + 1 << "-01," << v << "," << v + i % 3 - 1 << "\n";
    }
    return d;
  }();
  return dir;
}

// The LIBRARY statements of the folder: m (the repository) and in (the data).
inline std::string engineLibraries() {
  return "LIBRARY m \"" + (engineFolder() / "m").string() + "\";\nLIBRARY in \"" + (engineFolder() / "in").string() +
         "\";\n";
}

inline void writeFile(const fs::path& file, std::string_view text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Runs a program; statements that do not parse are an ordinary outcome.
inline void runEngineProgram(const std::string& text) {
  try {
    auto program = platform::parseProgram(text, "fuzz.qtx");
    platform::runProgram(host().session(), program);
  } catch (const platform::ProgramError&) {
  }
  quiet();
}

// The input as a file of the folder, then the statements run after the folder's libraries.
inline void runWithFile(const fs::path& file, const uint8_t* data, size_t size, const std::string& statements) {
  writeFile(engineFolder() / file, bytes(data, size));
  runEngineProgram(engineLibraries() + statements);
}

}  // namespace qtx::fuzz
