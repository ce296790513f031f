// Time and size of an HTML report of 1,000 series with four graphs each (forecasts,
// autocorrelations, white-noise probabilities, spectral density), delivered through the
// output objects' method numbers as a procedure delivers them.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host/wyb.h"
#include "host/wyb_attrs.h"
#include "numeric/basics.h"
#include "platform/output/objects.h"
#include "platform/output/report.h"

namespace {

using namespace qtx;
using namespace qtx::platform::output;
using Clock = std::chrono::steady_clock;

// The procedures' attribute lists; the texts are the output objects' own host strings (no
// module runs here to make them through the host services).
struct Attrs : WybAttrList<Attrs> {
  Attrs& str(uint16_t id, const std::string& s) { return host(id, makeHostString(s)); }
  // Adds a name and its value as two neighbouring attributes. Each further call adds another such
  // pair under the same two ids, so the pair must stay together and in this order.
  Attrs& dyn(const std::string& n, const std::string& v) { return str(kAttrDynamicName, n).str(kAttrValue, v); }
  Attrs& dynInt(const std::string& n, int32_t v) { return str(kAttrDynamicName, n).i32(kAttrValue, v); }
  Attrs& dynReal(const std::string& n, double v) { return str(kAttrDynamicName, n).real(kAttrValue, v); }
};

// Only negative codes are failures and end the program; zero and positive codes pass.
void check(HostStatus s) {
  if (s < 0) {
    std::fprintf(stderr, "output call failed: %08x\n", static_cast<unsigned>(s));
    std::exit(1);
  }
}
// The list is taken by reference because a call can write objects into it, which the caller reads
// with returned() afterwards. Such lists need a name.
HostStatus call(WybObject* o, int32_t m, Attrs& a) { return wybMethodCall(o, nullptr, m, a.size(), a.data()); }
// Lets a temporary list be passed when nothing has to be read back. Inside, a is an lvalue, so the
// call goes to the overload above and does not recurse.
HostStatus call(WybObject* o, int32_t m, Attrs&& a) { return call(o, m, a); }

void series(WybObject* manager, int index, int n, int lead) {
  const std::string name = "S" + std::to_string(index);
  Attrs g;
  g.object(kAttrReturned, nullptr).str(kAttrName, "Variable").str(kAttrPathName, "_NAME_").str(kAttrLabel, "Variable " + name);
  check(call(manager, kGroupOpen, g));
  WybObject* group = g.returned(kAttrReturned);

  Attrs d;
  d.str(kAttrClass, "data").object(kAttrReturned, nullptr).str(kAttrName, "ForecastsInternal").str(kAttrLabel, "Forecasts");
  check(call(manager, kObjectCreate, d));
  WybObject* data = d.returned(kAttrReturned);
  // The columns defined below are bound to the addresses of obs and v. Each kRowAdd carries no
  // attributes and takes its values from these variables, so they must stay in place until the
  // last row and be filled before each add.
  int32_t obs = 0;
  double v[6];
  const char* names[] = {"Time", "Predict", "Lower", "Upper", "Actual", "Error"};
  check(call(data, kColumnDefine, Attrs().str(kAttrName, "Obs").buffer(kAttrBuffer, &obs).i32(kAttrKind, 4)));
  for (int c = 0; c < 6; ++c)
    check(call(data, kColumnDefine, Attrs().str(kAttrName, names[c]).buffer(kAttrBuffer, &v[c]).i32(kAttrKind, 5).i32(kAttrWidth, 11).i32(kAttrFormatOption, 4)));
  check(call(data, kColumnsEnd, Attrs()));
  // Filled in by the kTemplateBind call through kAttrHandBack, so the bind has to come before the
  // graphs that use it.
  WybObject* graphData = nullptr;
  Attrs b;
  b.object(kAttrOutput, nullptr).object(kAttrDataObject, data).boolean(kAttrHidden, true).str(kAttrTemplate, "QTX.RARUZERIR.Forecasts")
      .dyn("Variable", name).dynReal("Horizon", n - lead).place(kAttrHandBack, &graphData);
  check(call(manager, kTemplateBind, b));
  uint64_t seed = 12345u + static_cast<uint64_t>(index);
  double level = 100, noise = 0;
  for (int i = 0; i < n; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The shifted seed has 24 bits, so each shock lies from -0.5 up to 0.5. Carrying over 0.6 of
    // the last value gives autocorrelated errors, and the noise stays within 0.5 / (1 - 0.6) =
    // 1.25 of zero.
    noise = 0.6 * noise + static_cast<double>(seed >> 40) / 16777216.0 - 0.5;
    level += 0.3;
    obs = i + 1;
    v[0] = i + 1;
    v[1] = level + 5 * std::sin(i * 0.5236);
    // The limits start one row before the forecasts. With n = 144 and lead = 12 they cover i = 131
    // to 143, 13 rows, while actual values end at i = 131, so the two meet on one row.
    v[2] = i >= n - lead - 1 ? v[1] - 4 : kMissing;
    v[3] = i >= n - lead - 1 ? v[1] + 4 : kMissing;
    v[4] = i < n - lead ? v[1] + 3 * noise : kMissing;
    // Uses v[4] and v[1] of the same row, so it must follow both. The error exists only where
    // there is an actual value and equals three times the noise.
    v[5] = i < n - lead ? v[4] - v[1] : kMissing;
    check(call(data, kRowAdd, Attrs()));
  }
  check(call(data, kObjectClose, Attrs()));
  // The output object comes back in the list of the bind call, so b has to live until here.
  check(call(manager, kDeliver, Attrs().object(kAttrOutput, b.returned(kAttrOutput))));
  // All four graphs are drawn from this one data object; only the template, title and names
  // differ.
  WybObject* list[1] = {graphData};
  const char* graphs[] = {"ForecastsPlot", "ErrorACFPlot", "ErrorWhiteNoiseProbPlot", "ErrorSpectralDensityPlot"};
  for (const char* graph : graphs)
    check(call(manager, kGraphRender, Attrs().str(kAttrName, graph).str(kAttrLabel, graph).str(kAttrTemplate, std::string("QTX.RARUZERIR.Graphics.") + graph)
                                          .list(kAttrDataList, list, 1).dyn("Title", std::string(graph) + " for " + name).dyn("Series", "Error")
                                          .dynInt("NLags", 24).dynInt("NParms", 2).dynReal("Alpha", 0.5)));
  // The group is released only after its last graph, so each series is finished before the next
  // one opens.
  check(wybClassOperation(group, kWybReleaseObject));
}

}  // namespace

int main() {
  const int seriesCount = 1000, n = 144, lead = 12;
  Delivery& delivery = Delivery::instance();
  delivery.setGraphics(true);
  // The report writer later gets only a path and a title, so what is delivered has to be kept
  // until then.
  delivery.setKeepDocuments(true);
  std::ostringstream listing;
  delivery.setListing(&listing);

  const auto t0 = Clock::now();
  WybObject* loader = createLoader();
  Attrs m;
  m.str(kAttrClass, "manager").object(kAttrReturned, nullptr).i32(kAttrDomain, 773);
  check(call(loader, kObjectCreate, m));
  WybObject* manager = m.returned(kAttrReturned);
  check(call(manager, kTitleSet, Attrs().str(kAttrTitle, "The Forecasting Procedure")));
  for (int s = 0; s < seriesCount; ++s) series(manager, s, n, lead);
  // The release of the manager counts as delivery time, since t1 is taken after it.
  check(wybClassOperation(manager, kWybReleaseObject));
  const auto t1 = Clock::now();

  const std::string path = (std::filesystem::temp_directory_path() / "qtx-bench-report.html").string();
  if (!qtx::platform::writeHtmlReport(path, "Benchmark report")) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  const auto t2 = Clock::now();
  // The size has to be read before the file is removed, and the removal lies outside both timed
  // spans.
  const auto size = std::filesystem::file_size(path);
  std::filesystem::remove(path);

  const double deliver = std::chrono::duration<double>(t1 - t0).count(), write = std::chrono::duration<double>(t2 - t1).count();
  std::printf("series  graphs  points  deliver+graphs (s)  write html (s)  total (s)  report (MB)  per graph (KB)\n");
  // Each series has four graphs, 4,000 in all. The size per graph is the whole file divided by
  // that number, so a report of 100 MB shows 25.6 KB.
  std::printf("%6d  %6d  %6d  %18.3f  %14.3f  %9.3f  %11.1f  %14.1f\n", seriesCount, 4 * seriesCount, n, deliver, write, deliver + write,
              static_cast<double>(size) / 1048576.0, static_cast<double>(size) / 1024.0 / (4.0 * seriesCount));
  // The listing is a local stream, so the delivery object must let go of it before main returns.
  delivery.setListing(nullptr);
  return 0;
}
