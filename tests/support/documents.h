// Model documents that several test programs fit.
#pragma once

#include <string>

namespace qtx::test {

// The airline model, (0,1,1)(0,1,1)s by maximum likelihood, untransformed and without an
// intercept, under the name given.
inline std::string airlineArimax(const std::string& name) {
  return "<ARIMAXSpec version=\"1.0\" name=\"" + name + "\" systemLabel=\"\">\n"
         "<ARIMAXTable constValue=\"0\" parmSet=\"0\" noIntercept=\"1\">\n"
         "<EstimationOptions method=\"ML\" noest=\"0\" converge=\"0.001\" delta=\"0.001\" gridval=\"0.005\" "
         "maxiter=\"50\" nols=\"0\" nostable=\"0\" singular=\"1e-07\"/>\n"
         "<DelayDifference delay=\"0\" numFactors=\"2\">\n"
         "<DifferenceOrder index=\"0\" value=\"1\"/>\n<DifferenceOrder index=\"1\" value=\"S\"/>\n"
         "</DelayDifference>\n"
         "<Filter numPolynomials=\"2\" type=\"MA\">\n"
         "<Polynomial index=\"0\" type=\"SIMPLE\" numCoefficients=\"1\">\n"
         "<Coefficient index=\"0\" degree=\"1\" coefficient=\".\"/>\n</Polynomial>\n"
         "<Polynomial index=\"1\" type=\"SIMPLE\" numCoefficients=\"1\">\n"
         "<Coefficient index=\"0\" degree=\"12\" coefficient=\".\"/>\n</Polynomial>\n"
         "</Filter>\n"
         "</ARIMAXTable>\n</ARIMAXSpec>\n";
}

}  // namespace qtx::test
