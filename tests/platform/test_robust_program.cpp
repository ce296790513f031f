// Programs damaged at random (cut short, bytes flipped, tokens inserted or removed): the host
// statements and the diagnose statements either parse or end in an error with its place,
// and a step never ends by a fault of its own.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/language/program.h"
#include "tests/platform/test_parser_fixture.h"

namespace qtx::test {
namespace {

namespace fs = std::filesystem;


class RobustProgram : public ParserTest {};

TEST_F(RobustProgram, NumbersNoDoubleHoldsAreErrorsWithTheirPlaceNotATrap) {
  // Read with the step's traps on, 1e999 overflowed inside the conversion and stopped the step.
  for (const std::string& text : {std::string("SEASONALITY=1e999;"), std::string("SIGLEVEL=-1e999;"),
                                   "SEASONALITY=" + std::string(400, '9') + ";"}) {
    host.clearLog();
    Outcome o = parse(text);
    EXPECT_EQ(o.result, 0) << text << "\n" << host.log();
    EXPECT_NE(host.log().find("<test>:1:"), std::string::npos) << host.log();
    EXPECT_NE(host.log().find("is too large"), std::string::npos) << host.log();
  }
}

TEST_F(RobustProgram, MutatedProgramsParseOrFailWithAPlace) {
  std::vector<fs::path> sources;
  for (const auto& e : fs::directory_iterator(fs::path(sourceDir()) / "tests" / "programs"))
    if (e.path().extension() == ".qtx") sources.push_back(e.path());
  std::sort(sources.begin(), sources.end());
  sources.push_back(fs::path(sourceDir()) / "examples" / "diagnose.qtx");
  const std::string specials[] = {"\"", "'", ";", "/*", "*/", "(", ")", "=", std::string(1, '\0'), "\xff", "\r",
                                  "%", "&", ".", "RUN;", "PROC ", "1e999", "-", "99999999999999999999999", "--", "/"};
  std::mt19937 rng(5);
  int rejected = 0, steps = 0;
  for (int i = 0; i < 350; ++i) {
    const fs::path& source = sources[static_cast<size_t>(i) % sources.size()];
    std::string text = qtx::test::fileText(source);
    // The programs name their data folders relative to where they are run.
    const fs::path root(sourceDir());
    for (const auto& [name, folder] : {std::pair{"\"examples/data\"", root / "examples" / "data"},
                                       std::pair{"\"data\"", root / "tests" / "programs" / "data"}}) {
      size_t at = text.find(name);
      if (at != std::string::npos) text.replace(at, std::strlen(name), "\"" + folder.string() + "\"");
    }
    for (int m = 0; m <= i % 3; ++m) {
      size_t at = rng() % (text.size() + 1);
      switch (rng() % 4) {
        case 0: text.resize(at); break;
        case 1: if (at < text.size()) text[at] = static_cast<char>(text[at] ^ (1 << (rng() % 8))); break;
        case 2: text.insert(at, specials[rng() % (sizeof specials / sizeof *specials)]); break;
        default: text.erase(at, 1 + rng() % 20); break;
      }
    }
    std::vector<platform::HostStatement> program;
    try {
      program = platform::parseProgram(text, "p.qtx");
    } catch (const platform::ProgramError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("p.qtx:", 0), 0u) << e.what();
      ++rejected;
      continue;
    }
    for (const platform::HostStatement& st : program) {
      if (st.kind != platform::HostStatement::Proc || st.step.procedure != "QTXDIAGNOSE") continue;
      host.clearLog();
      Outcome o = parse(st.step.text);
      ++steps;
      EXPECT_EQ(o.result, 0) << st.step.text << "\n" << host.log();
      EXPECT_TRUE(o.status == 0 || host.log().find("ERROR") != std::string::npos) << st.step.text << "\n" << host.log();
    }
  }
  EXPECT_GT(rejected, 0);
  EXPECT_GT(steps, 0);
}

}  // namespace
}  // namespace qtx::test
