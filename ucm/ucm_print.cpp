/*
 * Prints a matrix by handing its values, labels and titles to a host table manager as numbered
 * attributes. A packed matrix is first expanded into the caller's work array; then a loader
 * creates the manager, which receives the table call and is released.
 */
#include "ucm/ucm_print.h"

#include <cstring>

#include "host/services.h"
#include "host/wyb.h"
#include "host/wyb_attrs.h"
#include "numeric/basics.h"

namespace qtx {
namespace {

constexpr int32_t kMethodCreate = 147, kMethodMatrix = 388;
constexpr int32_t kMatrixDomain = 884;

// Row i of the symmetric matrix from its packed lower triangle: S(i, j) for j < i along row i,
// S(i, j) for j >= i down column i.
void expandPacked(const double* packed, int32_t r, int32_t c, double* out) {
  // Packed 1, 2, 3, 4, 5, 6 with r = 3 and c = 2 gives the rows (1, 2), (2, 3), (4, 5).
  for (int32_t i = 0; i < r; ++i)
    for (int32_t j = 0; j < c; ++j) out[int64_t(i) * c + j] = j < i ? packed[numPackedIndex(i, j)] : packed[numPackedIndex(j, i)];
}

}  // namespace

void ucmPrintMatrix(const double* matrix, int32_t r, int32_t c, bool packed, const char* title, const char* name,
                    double* work, const char* rowLabels, const char* columnLabels, int32_t labelWidth) {
  double* values = const_cast<double*>(matrix);
  if (packed) {
    if (r >= 1 && c >= 1) expandPacked(matrix, r, c > r ? r : c, work);
    values = work;
  }
  void* loader = nullptr;
  if (HostStatus s = hostOutputLoaderCreate(&loader, nullptr, nullptr); s < 0 || !loader) {
    hostStatusReport(s);
    // A null loader can come with a status that is not negative; the step then stops with 1. The
    // code below uses loader unchecked, so it relies on this call not returning.
    hostStepStop(s < 0 ? s : 1, 0);
  }
  WybAttrs m;
  m.cstr(143, "wyb").cstr(146, "manager").object(144, nullptr).i32(383, kMatrixDomain);
  if (HostStatus s = wybMethodCall(static_cast<WybObject*>(loader), nullptr, kMethodCreate, m.size(), m.data()); s < 0)
    hostStepStop(s, 0);
  // Attribute 144 went in as null and is read back here as the created manager.
  WybObject* manager = m.returned(144);
  if (!manager) hostStepStop(1, 0);
  WybAttrs a;
  a.str(339, "kom.mptest.RealTable").str(138, name).matrix(389, values).i32(390, r).i32(411, 0).i32(391, c)
      .i32(401, 0).cstr(105, "rb").i32(278, 8).i32(371, 2).str(267, title).character(397, '*').i32(280, 1).i32(366, 1);
  // Row and column labels share one slot width, which is passed only along with labels.
  if (rowLabels) a.labels(409, const_cast<char*>(rowLabels)).i32(410, labelWidth);
  if (columnLabels) a.labels(399, const_cast<char*>(columnLabels)).i32(400, labelWidth);
  wybCall(manager, kMethodMatrix, a);
  wybClassOperation(manager, kWybReleaseObject);
}

}  // namespace qtx
