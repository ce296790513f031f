// UCM specifications: the input is a UCMSpec document read by the UCM extension; one it
// accepts is estimated and forecast on a short monthly series, every input it names given a
// column of its own (splines, random coefficients, constraints and dependent lags reach their
// design and fit). Faster than the model target, which runs each document through the engine.
#include <cmath>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "host/extension.h"

namespace {

using namespace qtx;

int32_t provide(ExtensionModel* model, void*, ExtProviderRequest* request) {
  static std::vector<double> column = [] {
    std::vector<double> v(40);
    for (size_t t = 0; t < v.size(); ++t) v[t] = 5 + std::sin(0.7 * double(t)) + double(t % 4);
    return v;
  }();
  int32_t handle = 0;
  if (!extSucceeded(model->declareSeries(kExtSeriesInput, request->name->text, request->name->length, &handle)))
    return -1;
  ExtArray v{static_cast<int32_t>(column.size()), 0, column.data()};
  if (model->setSeriesValues(handle, &v) != ExtStatus::kOk) return -1;
  return model->bindVariable(request->name->text, request->name->length, handle) != ExtStatus::kOk ? -1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::host().runAsStep([&] {
    ModelFactory* factory = nullptr;
    if (hostModelFactoryGet(u"qkeucm", 6, &factory) != 0 || !factory) return;
    ExtCreateRecord record{};
    record.seasonality = 12;
    ExtensionModel* m = factory->createModel(0, reinterpret_cast<const char*>(data), static_cast<int64_t>(size), &record);
    if (!m) return;
    // Destroyed also when the step stops part way (the stop passes through this body).
    struct Held {
      ExtensionModel* m;
      ~Held() { m->destroy(); }
    } held{m};
    std::vector<double> y(36);
    for (size_t t = 0; t < y.size(); ++t) y[t] = 100 + 2.0 * double(t) + 8 * std::sin(0.52 * double(t));
    int32_t region = 40, lead = 4, back = 0, periods = 40, handle = 0;
    (void)m->setOption(kExtOptRegionLength, &region);
    (void)m->setOption(kExtOptBack, &back);
    (void)m->setOption(kExtOptLead, &lead);
    (void)m->setOption(kExtOptInputPeriods, &periods);
    (void)m->setDataProvider(&provide, nullptr);
    ExtArray values{static_cast<int32_t>(y.size()), 0, y.data()};
    if (m->declareSeries(kExtSeriesDependent, "Y", 1, &handle) == ExtStatus::kOk &&
        m->setSeriesValues(handle, &values) == ExtStatus::kOk && extSucceeded(m->estimate(kExtFit)) &&
        m->checkEstimates() != ExtStatus::kCheckFailed)
      (void)m->forecast();
  });
  fuzz::quiet();
  return 0;
}
