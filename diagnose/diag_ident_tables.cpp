// Diagnosis tables of one series through the host's output delivery: the unit-root group with
// its Dickey-Fuller, seasonal Dickey-Fuller and joint test tables, the identification table of
// the series' method (MINIC, SCAN or ESACF matrices), and the release of the workspaces.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "diagnose/diag_ident_tables.h"

#include "arima/ident.h"
#include "arima/internal.h"
#include "host/services.h"
#include "host/wyb.h"
#include "host/wyb_attrs.h"
#include "message_refs.h"

namespace qtx {
namespace {

// Prints the unit-root tests and the identification matrices of a series through the host's output
// objects. A test table is built in a fixed order: create the data object, bind its columns to
// local buffers, bind it to a template, refill the buffers and make one call per row, then close
// and deliver. A matrix goes out in a single method call, with its row and column labels laid out
// beforehand in one character buffer. The mode argument of the entry point selects the tests, the
// matrices or the release of the workspaces, and the release has to come last because the matrices
// are read from those workspaces.
constexpr int32_t kMessageSet = 761;
constexpr int32_t kMatrixSet = 499;

void* hostText(const char* s) { return hostStringFromText(s, static_cast<int32_t>(std::strlen(s))); }

// The value goes into the message as decimal text. The longest 32-bit value, -2147483648, takes 11
// characters and a terminator, so 16 bytes are enough.
void* messageWithNumber(int32_t number, int32_t value) {
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%d", value);
  return hostStringFromMessageArg(kMessageSet, number, length, text);
}

void holdoutLine(WybObject* manager, int32_t holdout) {
  if (holdout <= 0) return;
  WybAttrs a;
  a.i32(371, 0).character(273, 'c').host(577, messageWithNumber(880, holdout));
  wybCall(manager, 358, a);
}

// Each label is padded to exactly 11 characters, the length the type column declares and the row
// loops copy. The order must match the order of the rows in the test records.
const char* const kTypes[3] = {"Zero Mean  ", "Single Mean", "Trend      "};

// Creates a data object on the manager; columns follow.
WybObject* dataObject(WybObject* manager, void* title, const char* name) {
  WybAttrs a;
  a.cstr(143, "wyb").cstr(146, "data").object(144, nullptr).i32(148, -1).host(296, title).str(138, name);
  wybCall(manager, 147, a);
  return a.returned(144);
}

// The column keeps the address of the buffer, not its present content: callers bind first and fill
// later. The buffer must therefore live until the data object is closed.
void characterColumn(WybObject* data, const char* name, char* buffer) {
  WybAttrs a;
  a.str(138, name).buffer(285, buffer).i32(289, 11).i32(103, 6);
  wybCall(data, 338, a);
}
void numericColumn(WybObject* data, const char* name, double* buffer, bool probability) {
  WybAttrs a;
  a.str(138, name).buffer(285, buffer);
  if (probability) a.cstr(340, "PVALUE6.");
  a.i32(103, 5);
  wybCall(data, 338, a);
}

// Despite its name this writes no rows. It runs once the columns are defined, ties the data object
// to the template and returns the output object that closeAndDeliver needs. With dynamic set, dlag
// is also passed along under the name "dlag".
WybObject* bindAndFill(WybObject* manager, WybObject* data, const char* templ, int32_t dlag, bool dynamic) {
  wybCall(data, 298);
  WybAttrs b;
  b.object(0, nullptr).object(504, data).str(339, templ);
  if (dynamic) b.str(311, "dlag").i32(287, dlag);
  wybCall(manager, 422, b);
  return b.returned(0);
}

void closeAndDeliver(WybObject* manager, WybObject* data, WybObject* output) {
  wybCall(data, 299);
  WybAttrs d;
  d.object(0, output);
  wybCall(manager, 428, d);
}

// Row labels of an identification matrix: message 499/148 (or 149) per order.
int32_t labelWidth(int32_t top) { return top > 0 ? static_cast<int32_t>(std::floor(std::log10(top))) + 4 : 4; }

// Labels sit in blank-filled slots of equal width without terminators, order v at (v - lo) *
// width. The width is the digit count of the highest order plus 3, so a top order of 9 gives 4 and
// 12 gives 5, and width - 3 hands the digit count to the message. A longer text is cut at the
// slot, and an empty one leaves it blank.
void matrixLabels(char* work, int32_t message, int32_t lo, int32_t hi, int32_t width) {
  for (int32_t v = lo; v <= hi; ++v) {
    char* slot = work + (v - lo) * width;
    std::memset(slot, ' ', width);
    char buffer[64];
    const int32_t n = hostMessageTextGet(buffer, sizeof buffer, kMatrixSet, message, width - 3, v);
    if (n > 0) std::memcpy(slot, buffer, std::min<int32_t>(n, width));
  }
}

bool matrixOutput(WybObject* output, double* table, int32_t pMin, int32_t pMax, int32_t qMin, int32_t qMax,
                  char* labelWork, void* templ, const char* name, const char* format, int32_t decimals, void* label) {
  const int32_t wr = labelWidth(pMax), wc = labelWidth(qMax);
  matrixLabels(labelWork, 148, pMin, pMax, wr);
  // The column labels start right behind the row labels: orders 0 to 5 at width 4 fill 24 bytes,
  // so the columns begin at offset 24. The caller's buffer must hold both sets.
  char* columns = labelWork + (pMax - pMin + 1) * wr;
  matrixLabels(columns, 149, qMin, qMax, wc);
  // Without a template nothing is printed, yet the result is true, so the caller still goes on to
  // its second matrix.
  if (!templ) return true;
  int32_t digits = decimals;
  WybAttrs a;
  a.host(339, templ).str(138, name).matrix(389, table).i32(390, pMax - pMin + 1).labels(409, labelWork).i32(410, wr)
      .i32(411, 0).i32(391, qMax - qMin + 1).labels(399, columns).i32(400, wc).i32(401, 0);
  a.cstr(105, format).i32(278, 8).i32At(393, &digits).boolean(256, false).boolean(255, false).host(267, label)
      .host(394, hostStringFromMessage(MSG499_LAGS)).i32(420, 2).i32(280, 1);
  // A negative status is reported here and turned into false, which makes the caller skip the
  // matrix of probabilities that goes with this one.
  const HostStatus s = wybMethodCall(output, nullptr, 388, a.size(), a.data());
  if (s < 0) {
    hostStatusReport(s);
    return false;
  }
  return true;
}

}  // namespace

void identUnitRootTable(const UrtControl* control, const UrtTestRecord* record, WybObject* manager, void* title,
                        const char* name, int32_t dlag) {
  char type[12];
  double values[4];
  WybObject* data = dataObject(manager, title, name);
  characterColumn(data, "Type", type);
  numericColumn(data, "Rho", &values[0], false);
  numericColumn(data, "ProbRho", &values[1], true);
  numericColumn(data, "Tau", &values[2], false);
  numericColumn(data, "ProbTau", &values[3], true);
  WybObject* output = bindAndFill(manager, data, "qtx.qtxdiag.DFTest", dlag, true);
  // A lag of 1 or above 12 prints all three types; lags 2 to 12 print two and leave out the trend
  // row. So 12 gives two rows and 13 gives three.
  const int32_t rows = dlag == 1 || dlag > 12 ? 3 : 2;
  for (int32_t m = 0; m < rows; ++m) {
    std::memcpy(type, kTypes[m], 11);
    // The record holds four numbers per type in column order, so the single mean row (m = 1) reads
    // entries 4 to 7.
    for (int32_t i = 0; i < 4; ++i) values[i] = record->rows[4 * m + i];
    wybCall(data, 329);
  }
  closeAndDeliver(manager, data, output);
  holdoutLine(manager, control->holdoutLength);
}

void identJointTable(const UrtControl* control, const UrtTestRecord* record, WybObject* manager, void* title) {
  char type[12];
  double values[5];
  WybObject* data = dataObject(manager, title, "JointTest");
  characterColumn(data, "Type", type);
  const char* names[5] = {"FValue", "CV90", "CV95", "CV99", "ProbF"};
  for (int32_t i = 0; i < 5; ++i) numericColumn(data, names[i], &values[i], i == 4);
  WybObject* output = bindAndFill(manager, data, "qtx.qtxdiag.JointTest", 0, false);
  for (int32_t j = 0; j < 3; ++j) {
    std::memcpy(type, kTypes[j], 11);
    // Here each type has five numbers, the last being the probability; the trend row (j = 2) reads
    // entries 10 to 14.
    for (int32_t i = 0; i < 5; ++i) values[i] = record->jointTests[5 * j + i];
    wybCall(data, 329);
  }
  closeAndDeliver(manager, data, output);
  holdoutLine(manager, control->holdoutLength);
}

void identReportTables(const UrtControl* urt, IdentControl* ident, WybObject* manager, int32_t mode, int32_t pass) {
  if (mode == 1 && urt) {
    WybAttrs g;
    g.object(144, nullptr).str(138, "StationarityTest").boolean(435, false)
        .host(296, hostStringFromMessage(kMessageSet, pass ? 833 : 834));
    wybCall(manager, 300, g);
    WybObject* group = g.returned(144);
    const int32_t s = urt->seasonLength;
    // A test is printed only if its record exists, its status is not -1 and it has rows; otherwise
    // its table is left out without a message.
    auto dfTable = [&](int32_t dlag) {
      if (urt->dfTest && urt->dfTest->status != -1 && urt->dfTest->rows)
        identUnitRootTable(urt, urt->dfTest, manager, hostStringFromMessage(kMessageSet, pass ? 831 : 835), "DFTest",
                           dlag);
    };
    auto seasonalTable = [&] {
      if (urt->seasonalTest && urt->seasonalTest->status != -1 && urt->seasonalTest->rows)
        identUnitRootTable(urt, urt->seasonalTest, manager, messageWithNumber(pass ? 832 : 836, s), "SeasonDFTest", s);
    };
    switch (urt->testSwitch) {
      case kUrtSimpleOnly: dfTable(1); break;
      case kUrtSeasonalOnly: seasonalTable(); break;
      case kUrtAllTests:
        // Seasons 2 to 12 have separate simple and seasonal tables. For any other season the
        // simple test's record alone is printed, with the season as its lag: 24 is passed on as 24
        // and gives three rows.
        if (s >= 2 && s <= 12) {
          dfTable(1);
          seasonalTable();
        } else {
          dfTable(s);
        }
        break;
      default: break;
    }
    const UrtTestRecord* df = urt->dfTest;
    if (df && df->seasonalTestKind == 2 && df->jointStatus != -1 && df->jointTests) {
      // The joint test ran at the season in use: 1 when only the simple root was kept, and
      // then it asks for a double simple root whatever the series' season length.
      const int32_t inUse = urt->seasonInUse;
      void* title = inUse <= 1 ? hostStringFromMessage(MSG761_JOINT_TESTS_TWO_UNIT_ROOTS)
                               : messageWithNumber(urt->jointTestVariant != 0 ? 848 : 847, inUse);
      identJointTable(urt, df, manager, title);
    }
    // The group was created in this call and is released here, after the last table has been
    // delivered.
    if (group) wybClassOperation(group, kWybReleaseObject);
    return;
  }
  if (!ident) return;
  if (mode == 2) {
    char labels[4096];
    const int32_t rows = ident->pMax - ident->pMin + 1, cols = ident->qMax - ident->qMin + 1;
    // Row and column labels share the 4096 bytes. If the orders would need more, the call ends
    // with neither a matrix nor the hold-out line.
    if ((rows * labelWidth(ident->pMax) + cols * labelWidth(ident->qMax)) > static_cast<int32_t>(sizeof labels)) return;
    // The method and its workspace must both be present. When they are not, no matrix is printed,
    // but the hold-out line below still is.
    if (ident->method == kIdentMinic && ident->minicWork) {
      MinicWorkspace* w = ident->minicWork;
      matrixOutput(manager, w->table, w->pMin, w->pMax, w->qMin, w->qMax, labels,
                   hostText("qtx.qtxdiag.MINIC"), "MINIC", "rb", 6,
                   hostStringFromMessage(kMessageSet, pass ? 817 : 816));
    } else if (ident->method == kIdentEsacf && ident->esacfWork) {
      EsacfWorkspace* w = ident->esacfWork;
      // Values beyond 1 in magnitude print as 1 with their sign; the workspace keeps them so.
      for (int32_t i = 0; i < w->cellCount; ++i)
        if (!arima_detail::missing(w->esacf[i]) && std::fabs(w->esacf[i]) > 1) w->esacf[i] = w->esacf[i] > 0 ? 1 : -1;
      if (matrixOutput(manager, w->esacf, w->pMin, w->pMax, w->qMin, w->qMax, labels,
                       hostText("qtx.qtxdiag.ESACF"), "ESACF", "rfa", 4,
                       hostStringFromMessage(kMessageSet, pass ? 819 : 818)))
        matrixOutput(manager, w->pValues, w->pMin, w->pMax, w->qMin, w->qMax, labels,
                     hostText("kom.arima.ESACFPValues"), "ESACFPValues", "rp", 4,
                     hostStringFromMessage(MSG499_ESACF_PROBABILITY_VALUES));
    } else if (ident->method == kIdentScan && ident->scanWork) {
      ScanWorkspace* w = ident->scanWork;
      if (matrixOutput(manager, w->eigenvalues, w->pMin, w->pMax, w->qMin, w->qMax, labels,
                       hostText("qtx.qtxdiag.SCAN"), "SCAN", "rp", 4,
                       hostStringFromMessage(kMessageSet, pass ? 821 : 820)))
        matrixOutput(manager, w->pValues, w->pMin, w->pMax, w->qMin, w->qMax, labels,
                     hostText("kom.arima.SCANPValues"), "SCANPValues", "rp", 4,
                     hostStringFromMessage(MSG499_SCAN_PROBABILITY_VALUES));
    }
    holdoutLine(manager, ident->holdout);
    return;
  }
  if (mode == 3) identWorkspacesRelease(ident);
}

}  // namespace qtx
