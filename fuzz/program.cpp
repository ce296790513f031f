// Programs: the host statements, then each PROC step's statements through the diagnose
// procedure's statement parser, as a run would parse them.
#include "fuzz/fuzz_host.h"
#include "host/grammar/grammar_diag.h"
#include "host/module.h"
#include "host/grammar/parse.h"
#include "host/grammar/semantics.h"
#include "platform/language/program.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qtx;
  const std::string text(fuzz::bytes(data, size));
  std::vector<platform::HostStatement> program;
  try {
    program = platform::parseProgram(text, "fuzz.qtx");
  } catch (const platform::ProgramError&) {
    // Still give the statement parser the text: most of a mutated program is statements.
    platform::HostStatement st{};
    st.kind = platform::HostStatement::Proc;
    st.step = platform::StepSource{"QTXDIAGNOSE", text, {}};
    program.push_back(std::move(st));
  }
  for (const auto& st : program) {
    if (st.kind != platform::HostStatement::Proc) continue;
    fuzz::host().runAsStep(
        [] {
          procParseControlCreate();
          void* out[1] = {nullptr};
          ztsParse(procGrammarCreate(), nullptr, out);
        },
        st.step.text);
    fuzz::quiet();
  }
  return 0;
}
