// The printed tables of the diagnosis, through the whole step: the VariableInfo facts and the
// smoothing specification of each series, the intermittent demand specification of an
// intermittent series, nothing at PRINT=NONE; and the status texts of the tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "arima/status.h"
#include "diagnose/diag_internal.h"
#include "numeric/basics.h"
#include "numeric/fit.h"
#include "platform/session/session.h"
#include "tests/support/test_session.h"

int32_t procEntry(void*, void*, void*, void*);

namespace qtx {
namespace {

namespace fs = std::filesystem;

size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

class DiagTablesTest : public test::SessionTest {
 protected:
  void SetUp() override {
    fs::copy_file(fs::path(test::sourceDir()) / "examples/data/monthly.csv", host.session().workDir() / "monthly.csv");
    fs::copy_file(fs::path(test::sourceDir()) / "tests/programs/data/diag_kinds.csv",
                  host.session().workDir() / "kinds.csv");
  }
  int run(const std::string& text) {
    return host.runAsStep([] { procEntry(nullptr, nullptr, nullptr, nullptr); }, text);
  }
};

TEST_F(DiagTablesTest, EachSeriesShowsItsFactsAndSmoothingSpecification) {
  ASSERT_EQ(run(" DATA=work.monthly PRINT=SHORT; BY series; ID date INTERVAL=MONTH; FORECAST value; ESM;"), 0)
      << host.log();
  const std::string listing = host.listing();
  EXPECT_EQ(count(listing, "Variable Information"), 3u) << listing;
  EXPECT_EQ(count(listing, "Exponential Smoothing Model Specification"), 3u);
  EXPECT_NE(listing.find("JAN1949"), std::string::npos);
  EXPECT_NE(listing.find("DEC1960"), std::string::npos);
  EXPECT_NE(listing.find("144"), std::string::npos);
  // WINTERS: three rows, the model and statistic on the first only.
  const size_t winters = listing.find("WINTERS");
  ASSERT_NE(winters, std::string::npos);
  const std::string rows = listing.substr(winters, listing.find("\n\n", winters) - winters);
  EXPECT_EQ(count(rows, "\n"), 2u) << rows;
  EXPECT_NE(rows.find("TREND"), std::string::npos);
  EXPECT_NE(rows.find("SEASONAL"), std::string::npos);
  EXPECT_EQ(listing.find("Best Model"), std::string::npos);
}

TEST_F(DiagTablesTest, BestModelIsChosenWhenArimaRunsToo) {
  // No family named: ARIMA and smoothing both run, and smoothing fits these three best.
  ASSERT_EQ(run(" DATA=work.monthly PRINT=SHORT; BY series; ID date INTERVAL=MONTH; FORECAST value;"), 0) << host.log();
  const std::string listing = host.listing();
  EXPECT_EQ(count(listing, "Best Model Specification"), 3u) << listing;
  EXPECT_EQ(count(listing, "Exponential Smoothing Model Specification"), 3u);
  // Each series shows its ARIMA model: AirPassengers (1,1,0)(0,1,0)12 without a constant.
  EXPECT_EQ(count(listing, "ARIMA Model Specification"), 3u);
  const size_t arima = listing.find("ARIMA Model Specification");
  const std::string table = listing.substr(arima, listing.find("\n\n", arima + 30) - arima);
  EXPECT_NE(table.find("SeasonalDifferenceOrder"), std::string::npos) << table;
  EXPECT_NE(table.find("value     NONE       NO                    1                      1              0"),
            std::string::npos)
      << table;
}

TEST_F(DiagTablesTest, IntermittentSeriesShowsOnlyItsDemandSpecification) {
  ASSERT_EQ(run(" DATA=work.kinds PRINT=SHORT; BY series NOTSORTED; ID date INTERVAL=MONTH; FORECAST value;"), 0)
      << host.log();
  const std::string listing = host.listing();
  EXPECT_EQ(count(listing, "Intermittent Demand Model Specification"), 1u) << listing;
  // spares is intermittent; steady and single (one demand only) get smoothing models; flat
  // fails before any table.
  EXPECT_EQ(count(listing, "Exponential Smoothing Model Specification"), 2u);
  const size_t idm = listing.find("Intermittent Demand Model Specification");
  const size_t esm = listing.find("Exponential Smoothing Model Specification");
  ASSERT_LT(idm, esm);
  const std::string table = listing.substr(idm, esm - idm);
  for (const char* part : {"INTERVAL", "SIZE", "AVERAGE", "LEVEL"}) EXPECT_NE(table.find(part), std::string::npos) << part;
}

// Memory refused at each allocation in turn, over intermittent, regular and constant series
// with their tables: the step always ends through its own stop (the sanitizer build checks
// every access on the way), and once the refusal comes after the last allocation it completes.
TEST_F(DiagTablesTest, RefusedMemoryEndsTheStepCleanly) {
  const std::string text =
      " DATA=work.kinds OUTEST=work.est MODELREPOSITORY=work.models PRINT=SHORT; BY series NOTSORTED;"
      " ID date INTERVAL=MONTH; FORECAST value;";
  bool completed = false;
  for (int64_t k = 1; k <= 20000 && !completed; k += 1 + k / 8) {
    SCOPED_TRACE(k);
    host.clearLog();
    host.session().failAllocationAfter(k);
    const int rc = run(text);
    host.session().failAllocationAfter(0);
    const std::string log = host.log();
    EXPECT_EQ(log.find("Internal error"), std::string::npos) << log;
    completed = rc == 0 && log.find("ERROR") == std::string::npos;
  }
  EXPECT_TRUE(completed);
}

TEST_F(DiagTablesTest, PrintNoneShowsNothing) {
  ASSERT_EQ(run(" DATA=work.monthly; BY series; ID date INTERVAL=MONTH; FORECAST value;"), 0) << host.log();
  EXPECT_EQ(host.listing().find("Specification"), std::string::npos) << host.listing();
  EXPECT_EQ(host.listing().find("Variable Information"), std::string::npos);
}

TEST(DiagStatusTexts, DiagnosisAndSmoothingCodes) {
  struct Case {
    int32_t code;
    const char* diag;
    const char* esm;
    const char* idm;
  } cases[] = {
      {-1, "Lack of Memory", "Lack of Memory", "Lack of Memory"},
      {-2, "Not Enough Data", "Not Fitted Model", "Not Fitted Model"},
      {-24, "", "Not Fitted Model", "Negative Demand"},
      {-20, "", "Not Fitted Model", "Not Fitted Model"},
      {-35, "", "Not Selected", "Not Selected"},
      {-73, "Not Improved", "Not Fitted Model", "Not Fitted Model"},
      {-70, "Small Variance", "Not Fitted Model", "Not Fitted Model"},
      {0, "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(diagStatusCellText(c.code), c.diag) << c.code;
    EXPECT_STREQ(diagSmoothingStatusText(c.code, 0), c.esm) << c.code;
    EXPECT_STREQ(diagSmoothingStatusText(c.code, 1), c.idm) << c.code;
  }
}

// The model building's records keep candidate statuses as numbers; the tables show each one's text.
TEST(DiagStatusTexts, CandidateStatuses) {
  using enum CandidateStatus;
  const std::pair<CandidateStatus, const char*> cases[] = {
      {kAllMissing, "All Missing Obs"},      {kSingularity, "Singularity"},
      {kNonPositive, "Non Positive Obs"},    {kScreenModelingError, "Modeling Error"},
      {kSmallVariance, "Small Variance"},    {kNotCausal, "Not Causal"},
      {kCollinearity, "Collinearity"},       {kNotImproved, "Not Improved"},
      {kModelingError, "Modeling Error"},    {kNotOneOfBest, "Not One of Best"},
      {kUnstableModel, "Unstable Model"},    {kMayNotConverge, "May Not Converge"},
      {kNotFound, "Not Found"},              {kAllSameValues, "All Same Values"},
      {kExtremeValue, "Extreme Value"},      {kInsignificant, "Insignificant"},
      {kIncorrectSign, "Incorrect Sign"},    {kXModelFailed, "X Model Failed"},
      {kYModelFailed, "Y Model Failed"},     {kManyMissing, "Many Missing Obs"},
  };
  for (const auto& [status, text] : cases) EXPECT_STREQ(diagStatusCellText(candidateCode(status)), text);
}

// The best model: only among families that ran and succeeded with a statistic (a family that
// never ran is never chosen), better by the criterion's own direction, ties to the earlier.
TEST(DiagBestModel, ChoosesAmongSucceededFamiliesByTheCriterion) {
  const double M = kMissing;
  struct Case {
    const char* what;
    double statistics[4];
    int32_t ran[4], succeeded[4];
    int32_t criterion, best;
  } cases[] = {
      {"one family only", {5, M, 3, M}, {0, 0, 1, 0}, {0, 0, 1, 0}, kFitRmse, -1},
      {"none succeeded", {5, M, 3, M}, {1, 0, 1, 0}, {0, 0, 0, 0}, kFitRmse, -1},
      {"ARIMA not run, others missing", {M, M, M, M}, {0, 0, 1, 1}, {0, 0, 1, 0}, kFitRmse, -1},
      {"smaller RMSE wins", {5, M, 3, 4}, {1, 0, 1, 1}, {1, 0, 1, 1}, kFitRmse, kDiagFamilyEsm},
      {"failed family ignored", {1, M, 3, 4}, {1, 0, 1, 1}, {0, 0, 1, 1}, kFitRmse, kDiagFamilyEsm},
      {"tie keeps the earlier", {3, 3, 3, M}, {1, 1, 1, 0}, {1, 1, 1, 0}, kFitRmse, kDiagFamilyArimaFirst},
      {"larger R-square wins", {0.8, M, 0.9, 0.7}, {1, 0, 1, 1}, {1, 0, 1, 1}, kFitRsquare, kDiagFamilyEsm},
      {"UCM best", {5, M, 3, 2}, {1, 0, 1, 1}, {1, 0, 1, 1}, kFitRmse, kDiagFamilyUcm},
  };
  for (const Case& c : cases)
    EXPECT_EQ(diagBestModel(c.statistics, c.ran, c.succeeded, c.criterion), c.best) << c.what;
}

}  // namespace
}  // namespace qtx
