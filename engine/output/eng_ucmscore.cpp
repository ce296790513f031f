/*
 * Turns the state held by a UCM model, together with the caller's names, symbols, future inputs
 * and adjustments, into one serialized text document of nested groups. scoreWriteUcm fetches the
 * model's attributes, opens a store, fills it section by section, serializes it and destroys it.
 * The writers share one hidden state, the store's current position: a group writer enters its
 * group, adds items there and goes back up, so the order of calls decides where an item lands. The
 * first failing store operation ends the whole chain and leaves the position where it was, which
 * is harmless because the store is then destroyed.
 */
#include "engine/output/eng_ucmscore.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/eng_status.h"
#include "host/services.h"

namespace qtx {
namespace {

// Each writer returns the first failing store operation's result; the macro stops there.
#define QTX_TRY(expr)                                      \
  do {                                                     \
    XmlisResult qtxStatus_ = (expr);                       \
    if (qtxStatus_ != XmlisResult::kOk) return qtxStatus_; \
  } while (0)

// Cuts the text at 32 characters and records the length explicitly, so a name of the full 32
// characters is described by its length and not by a terminator.
XmlisName itemName(const char* text) {
  XmlisName n{};
  size_t l = strnlen(text, 32);
  n.length = static_cast<uint16_t>(l);
  std::memcpy(n.text, text, l);
  return n;
}

// A name with a number ("X%d"): the prefix and the number, never a caller's format.
XmlisName numbered(const char* prefix, int32_t i) {
  // The prefixes used here are one letter, and an int32_t needs at most 11 characters, so the
  // result fits both this buffer and the 32-character limit of itemName. For example, prefix "X"
  // and 12 give "X12" with length 3.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%s%d", prefix, i);
  return itemName(buffer);
}

// The position moves one level down into the named group. Every successful enter needs a matching
// up, or a later root, or the items that follow end up in the wrong group.
XmlisResult enter(XmlisOps* ops, const XmlisName& name) { return ops->navigate(ops, kXmlisRelative, 1, &name); }
XmlisResult enter(XmlisOps* ops, const char* name) { return enter(ops, itemName(name)); }
XmlisResult up(XmlisOps* ops) { return ops->navigate(ops, kXmlisRelative, -1, nullptr); }
// Goes to the top from any depth, so a section that starts with it doesn't depend on how the
// previous one left the position.
XmlisResult root(XmlisOps* ops) { return ops->navigate(ops, 0, 0, nullptr); }

XmlisResult addInt(XmlisOps* ops, const char* name, int32_t v) {
  XmlisValue x{};
  x.type = kXmlisInt;
  x.count = 1;
  x.i = v;
  return ops->addItem(ops, 0, name, &x);
}
XmlisResult addReal(XmlisOps* ops, const char* name, double v) {
  XmlisValue x{};
  x.type = kXmlisReal;
  x.count = 1;
  x.d = v;
  return ops->addItem(ops, 0, name, &x);
}
// A negative count is written as an empty array. Only the pointer is handed over, and count must
// not exceed the elements behind it; the type constant has to match the real element type because
// data is untyped here.
XmlisResult addArray(XmlisOps* ops, const char* name, int32_t type, int32_t count, const void* data) {
  XmlisValue x{};
  x.type = type;
  x.count = count > 0 ? count : 0;
  x.data = data;
  return ops->addItem(ops, 0, name, &x);
}
// The length is passed separately, so the text needs no terminator and an empty string is simply
// length 0.
XmlisResult addString(XmlisOps* ops, const char* name, const char* text, int32_t length) {
  XmlisValue x{};
  x.type = kXmlisString;
  x.count = length;
  x.data = text;
  return ops->addItem(ops, 0, name, &x);
}

// Adds three items to the current group without entering one of its own, so the caller must
// already be inside the group they describe. Cycles and the autoregressive part don't use it
// because they keep separate flags for each parameter.
XmlisResult flagsOf(XmlisOps* ops, uint8_t noest, uint8_t set, uint8_t init) {
  QTX_TRY(addInt(ops, "noest", noest));
  QTX_TRY(addInt(ops, "set", set));
  return addInt(ops, "init_parm", init);
}

// Writes a list of polynomial factors as subgroups F0, F1 and so on, each with df lags in dptr and
// df coefficients in vptr. With count 2 and df values 1 and 3, F0 holds one pair and F1 three. A
// null f still writes nfilt, but no subgroups.
XmlisResult factors(XmlisOps* ops, const char* group, int32_t count, const ExtUcmFactor* f) {
  QTX_TRY(enter(ops, group));
  QTX_TRY(addInt(ops, "nfilt", count));
  for (int32_t i = 0; f && i < count; ++i) {
    QTX_TRY(enter(ops, numbered("F", i)));
    QTX_TRY(addInt(ops, "df", f[i].df));
    QTX_TRY(addArray(ops, "dptr", kXmlisIntArray, f[i].df, f[i].lags));
    QTX_TRY(addArray(ops, "vptr", kXmlisRealArray, f[i].df, f[i].coefficients));
    QTX_TRY(up(ops));
  }
  return up(ops);
}

// The orders and flags are always written, while arPoly and maPoly appear only when their factor
// counts are nonzero. The caller has already checked that the component is present.
XmlisResult irregular(const ExtUcmIrregularState& r, XmlisOps* ops) {
  QTX_TRY(enter(ops, "Irregular"));
  QTX_TRY(flagsOf(ops, r.noest, r.set, r.initParm));
  QTX_TRY(addInt(ops, "checkBreak", r.checkBreak));
  QTX_TRY(addReal(ops, "variance", r.variance));
  QTX_TRY(addInt(ops, "narfact", r.narfact));
  QTX_TRY(addInt(ops, "nmafact", r.nmafact));
  QTX_TRY(addInt(ops, "p", r.p));
  QTX_TRY(addInt(ops, "sp", r.sp));
  QTX_TRY(addInt(ops, "q", r.q));
  QTX_TRY(addInt(ops, "sq", r.sq));
  QTX_TRY(addInt(ops, "noestar", r.noestar));
  QTX_TRY(addInt(ops, "noestsar", r.noestsar));
  QTX_TRY(addInt(ops, "noestma", r.noestma));
  QTX_TRY(addInt(ops, "noestsma", r.noestsma));
  QTX_TRY(addInt(ops, "smult", r.smult));
  // The macro expands to a single do/while statement, which is what lets it stand as the body of
  // an if without braces.
  if (r.narfact != 0) QTX_TRY(factors(ops, "arPoly", r.narfact, r.ar));
  if (r.nmafact != 0) QTX_TRY(factors(ops, "maPoly", r.nmafact, r.ma));
  return up(ops);
}

// Serves both level and slope, which share one state type and differ only in group name. The
// present flag isn't tested here; modelState does that before calling.
XmlisResult varianceGroup(XmlisOps* ops, const char* group, const ExtUcmVarianceState& r) {
  QTX_TRY(enter(ops, group));
  QTX_TRY(flagsOf(ops, r.noest, r.set, r.initParm));
  QTX_TRY(addInt(ops, "checkBreak", r.checkBreak));
  QTX_TRY(addReal(ops, "variance", r.variance));
  return up(ops);
}

// Requires a non-null c whenever count is positive; modelState checks both. Rho, period and
// variance each carry their own noest and set flags, while init_parm is one flag for the whole
// cycle.
XmlisResult cycles(int32_t count, const ExtUcmCycleState* c, XmlisOps* ops) {
  QTX_TRY(enter(ops, "Cycle"));
  for (int32_t i = 0; i < count; ++i) {
    QTX_TRY(enter(ops, numbered("C", i)));
    QTX_TRY(addInt(ops, "order", c[i].order));
    QTX_TRY(addReal(ops, "variance", c[i].variance));
    QTX_TRY(addReal(ops, "lambda", c[i].lambda));
    QTX_TRY(addReal(ops, "rho", c[i].rho));
    QTX_TRY(addInt(ops, "checkBreak", c[i].checkBreak));
    QTX_TRY(addInt(ops, "noest_rho", c[i].noestRho));
    QTX_TRY(addInt(ops, "noest_period", c[i].noestPeriod));
    QTX_TRY(addInt(ops, "noest_variance", c[i].noestVariance));
    QTX_TRY(addInt(ops, "stationary", c[i].stationary));
    QTX_TRY(addInt(ops, "set_rho", c[i].setRho));
    QTX_TRY(addInt(ops, "set_period", c[i].setPeriod));
    QTX_TRY(addInt(ops, "set_variance", c[i].setVariance));
    QTX_TRY(addInt(ops, "init_parm", c[i].initParm));
    QTX_TRY(up(ops));
  }
  return up(ops);
}

// The index only forms the group name, K0, K1 and so on, so it has to be unique within the parent
// group.
XmlisResult knotList(XmlisOps* ops, int32_t i, const ExtUcmKnotList& k) {
  QTX_TRY(enter(ops, numbered("K", i)));
  QTX_TRY(addInt(ops, "nknots", k.nknots));
  QTX_TRY(addArray(ops, "knots", kXmlisIntArray, k.nknots, k.knots));
  return up(ops);
}

// Each season holds one knot list under knotSpace, always named K0, and a further list per group
// under knotGroups. With nGroups 2, knotGroups contains K0 and K1; these don't clash with the
// first K0 because the parent differs.
XmlisResult splineSeasons(int32_t count, const ExtUcmSplineSeasonState* s, XmlisOps* ops) {
  QTX_TRY(enter(ops, "SplineSeason"));
  for (int32_t i = 0; i < count; ++i) {
    QTX_TRY(enter(ops, numbered("S", i)));
    QTX_TRY(addInt(ops, "slength", s[i].slength));
    QTX_TRY(addInt(ops, "offset", s[i].offset));
    QTX_TRY(addInt(ops, "degree", s[i].degree));
    QTX_TRY(flagsOf(ops, s[i].noest, s[i].set, s[i].initParm));
    QTX_TRY(addReal(ops, "variance", s[i].variance));
    QTX_TRY(addInt(ops, "checkBreak", s[i].checkBreak));
    QTX_TRY(addInt(ops, "nGroups", s[i].nGroups));
    QTX_TRY(enter(ops, "knotSpace"));
    QTX_TRY(knotList(ops, 0, s[i].knotSpace));
    QTX_TRY(up(ops));
    // With nGroups at zero the knotGroups group is left out altogether. With a positive nGroups
    // and a null pointer it is still entered, but stays empty.
    if (s[i].nGroups > 0) {
      QTX_TRY(enter(ops, "knotGroups"));
      for (int32_t j = 0; s[i].knotGroups && j < s[i].nGroups; ++j) QTX_TRY(knotList(ops, j, s[i].knotGroups[j]));
      QTX_TRY(up(ops));
    }
    QTX_TRY(up(ops));
  }
  return up(ops);
}

// Writes the uv_ucm group under whatever group is current. Counts and presence flags are written
// even when zero, while the component groups they announce follow only when there is something to
// write, so a missing group goes with a preceding item that tells about it.
XmlisResult modelState(const ExtUcmModelState& st, XmlisOps* ops) {
  QTX_TRY(enter(ops, "uv_ucm"));
  QTX_TRY(addInt(ops, "nindep", st.nindep));
  QTX_TRY(addInt(ops, "nx", st.nx));
  QTX_TRY(addInt(ops, "nsplreg", st.nsplreg));
  QTX_TRY(addInt(ops, "nrand", st.nrand));
  QTX_TRY(addInt(ops, "nrandGroupSize", st.nrandGroupSize));
  QTX_TRY(addArray(ops, "randGroupSize", kXmlisIntArray, st.nrandGroupSize, st.randGroupSize));
  QTX_TRY(enter(ops, "inputInfo"));
  // inputInfo is entered in any case; a null inputs pointer leaves it empty although nindep has
  // already been written with its real value.
  for (int32_t i = 0; st.inputs && i < st.nindep; ++i) {
    const ExtUcmInputState& x = st.inputs[i];
    QTX_TRY(enter(ops, numbered("X", i)));
    QTX_TRY(addInt(ops, "Random", x.random));
    QTX_TRY(addReal(ops, "variance", x.variance));
    QTX_TRY(flagsOf(ops, x.noest, x.set, x.initParm));
    QTX_TRY(addInt(ops, "splineType", x.splineType));
    QTX_TRY(addInt(ops, "nknotsGiven", x.nknotsGiven));
    QTX_TRY(addInt(ops, "degree", x.degree));
    QTX_TRY(addReal(ops, "minInput", x.minInput));
    QTX_TRY(addReal(ops, "maxInput", x.maxInput));
    QTX_TRY(addInt(ops, "nKnots", x.nKnots));
    QTX_TRY(addArray(ops, "knots", kXmlisRealArray, x.nKnots, x.knots));
    QTX_TRY(up(ops));
  }
  QTX_TRY(up(ops));
  QTX_TRY(addInt(ops, "nfilt", st.nfilt));
  QTX_TRY(addInt(ops, "extraDiffuse_est", st.extraDiffuseEst));
  QTX_TRY(addInt(ops, "extraDiffuse_for", st.extraDiffuseFor));
  QTX_TRY(addInt(ops, "syntaxPROFILE", st.syntaxProfile));
  QTX_TRY(addInt(ops, "PROFILE", st.profile));
  QTX_TRY(addInt(ops, "noEstCheck", st.noEstCheck));
  QTX_TRY(addInt(ops, "useUtil", st.useUtil));
  QTX_TRY(addInt(ops, "noSmooth", st.noSmooth));
  QTX_TRY(addInt(ops, "irregPresent", st.irregPresent));
  if (st.irregPresent) QTX_TRY(irregular(st.irregular, ops));
  QTX_TRY(addInt(ops, "levelPresent", st.level.present));
  if (st.level.present) QTX_TRY(varianceGroup(ops, "Level", st.level));
  QTX_TRY(addInt(ops, "slopePresent", st.slope.present));
  if (st.slope.present) QTX_TRY(varianceGroup(ops, "Slope", st.slope));
  QTX_TRY(addInt(ops, "autoregPresent", st.autoreg.present));
  // Written inline instead of through varianceGroup, since this component has a rho with its own
  // noest and set flags.
  if (st.autoreg.present) {
    const ExtUcmAutoregState& a = st.autoreg;
    QTX_TRY(enter(ops, "Autoreg"));
    QTX_TRY(addReal(ops, "variance", a.variance));
    QTX_TRY(addReal(ops, "rho", a.rho));
    QTX_TRY(addInt(ops, "checkBreak", a.checkBreak));
    QTX_TRY(addInt(ops, "noest_rho", a.noestRho));
    QTX_TRY(addInt(ops, "noest_variance", a.noestVariance));
    QTX_TRY(addInt(ops, "stationary", a.stationary));
    QTX_TRY(addInt(ops, "set_rho", a.setRho));
    QTX_TRY(addInt(ops, "set_variance", a.setVariance));
    QTX_TRY(addInt(ops, "init_parm", a.initParm));
    QTX_TRY(up(ops));
  }
  QTX_TRY(addInt(ops, "deplagsPresent", st.deplags.present));
  if (st.deplags.present) {
    QTX_TRY(enter(ops, "Deplags"));
    QTX_TRY(addInt(ops, "noest", st.deplags.noest));
    QTX_TRY(addInt(ops, "nfactor", st.deplags.nfactor));
    QTX_TRY(addInt(ops, "maxdegree", st.deplags.maxdegree));
    QTX_TRY(addInt(ops, "init_parm", st.deplags.initParm));
    // Unlike the AR and MA polynomials, the filt group is written even with nfactor 0, in which
    // case it holds just nfilt.
    QTX_TRY(factors(ops, "filt", st.deplags.nfactor, st.deplags.factors));
    QTX_TRY(up(ops));
  }
  QTX_TRY(addInt(ops, "ncycle", st.ncycle));
  if (st.ncycle > 0 && st.cycles) QTX_TRY(cycles(st.ncycle, st.cycles, ops));
  QTX_TRY(addInt(ops, "nseason", st.nseason));
  if (st.nseason > 0 && st.seasons) {
    QTX_TRY(enter(ops, "Season"));
    for (int32_t i = 0; i < st.nseason; ++i) {
      const ExtUcmSeasonState& s = st.seasons[i];
      // Numbering restarts at S0 in each kind of season. The enclosing group, Season, TrSeason,
      // BlockSeason or SplineSeason, is what keeps equal names apart.
      QTX_TRY(enter(ops, numbered("S", i)));
      QTX_TRY(addInt(ops, "type", s.type));
      QTX_TRY(addInt(ops, "slength", s.slength));
      QTX_TRY(addInt(ops, "sindex", s.sindex));
      QTX_TRY(flagsOf(ops, s.noest, s.set, s.initParm));
      QTX_TRY(addInt(ops, "checkBreak", s.checkBreak));
      QTX_TRY(addReal(ops, "variance", s.variance));
      QTX_TRY(up(ops));
    }
    QTX_TRY(up(ops));
  }
  QTX_TRY(addInt(ops, "ntrseason", st.ntrseason));
  if (st.ntrseason > 0 && st.trSeasons) {
    QTX_TRY(enter(ops, "TrSeason"));
    for (int32_t i = 0; i < st.ntrseason; ++i) {
      const ExtUcmTrigSeasonState& s = st.trSeasons[i];
      QTX_TRY(enter(ops, numbered("S", i)));
      QTX_TRY(addInt(ops, "slength", s.slength));
      QTX_TRY(addInt(ops, "sindex", s.sindex));
      QTX_TRY(flagsOf(ops, s.noest, s.set, s.initParm));
      QTX_TRY(addInt(ops, "checkBreak", s.checkBreak));
      QTX_TRY(addReal(ops, "variance", s.variance));
      QTX_TRY(addInt(ops, "nharm", s.nharm));
      // The array length is the number of harmonics selected, nharm, and not the season length.
      QTX_TRY(addArray(ops, "harm", kXmlisIntArray, s.nharm, s.harm));
      QTX_TRY(up(ops));
    }
    QTX_TRY(up(ops));
  }
  QTX_TRY(addInt(ops, "nbseason", st.nbseason));
  if (st.nbseason > 0 && st.blockSeasons) {
    QTX_TRY(enter(ops, "BlockSeason"));
    for (int32_t i = 0; i < st.nbseason; ++i) {
      const ExtUcmBlockSeasonState& s = st.blockSeasons[i];
      QTX_TRY(enter(ops, numbered("S", i)));
      QTX_TRY(addInt(ops, "type", s.type));
      QTX_TRY(addInt(ops, "slength", s.slength));
      QTX_TRY(addInt(ops, "offset", s.offset));
      QTX_TRY(addInt(ops, "blocksize", s.blocksize));
      QTX_TRY(flagsOf(ops, s.noest, s.set, s.initParm));
      QTX_TRY(addInt(ops, "checkBreak", s.checkBreak));
      QTX_TRY(addReal(ops, "variance", s.variance));
      QTX_TRY(up(ops));
    }
    QTX_TRY(up(ops));
  }
  QTX_TRY(addInt(ops, "nsplseason", st.nsplseason));
  if (st.nsplseason > 0 && st.splineSeasons) QTX_TRY(splineSeasons(st.nsplseason, st.splineSeasons, ops));
  QTX_TRY(addInt(ops, "nstsh", st.nstsh));
  QTX_TRY(addInt(ops, "checkAO", st.checkAO));
  QTX_TRY(addInt(ops, "checkSTBreak", st.checkSTBreak));
  return up(ops);
}

// The back-transformation the forecast used: the median when asked for, else the mean.
const char* backTransformName(int32_t code, int32_t option) {
  // Without a transformation the option has no effect. Otherwise code 1 with option 3 gives
  // "MEDIAN", and code 1 with any other option gives "MEAN".
  if (code == 0) return "NONE";
  return option == 3 ? "MEDIAN" : "MEAN";
}

// Returns string literals, which live as long as the program, so the store can refer to them until
// it is serialized. A code outside 1 to 5 becomes "NONE".
const char* transformName(int32_t code) {
  switch (code) {
    case 1: return "LOG";
    case 2: return "SQRT";
    case 3: return "LOGIT";
    case 4: return "BOXCOX";
    case 5: return "BOXCOXSHIFTED";
    default: return "NONE";
  }
}

// The state the forecasts come from and the system over the periods from it: skip periods
// before the first forecast, then the lead.
XmlisResult forecastState(const ExtUcmScoreStorage& storage, int32_t forecastStart, XmlisOps* ops) {
  // Dereferenced without a test, so the caller must have checked storage.forecast; scoreWriteUcm
  // does so along with the range of periods.
  const ExtUcmForecastState& f = *storage.forecast;
  QTX_TRY(enter(ops, "forecastState"));
  QTX_TRY(addInt(ops, "m", f.m));
  QTX_TRY(addInt(ops, "k", f.k));
  QTX_TRY(addInt(ops, "periods", f.periods));
  // Number of periods between the start of the stored state and the first forecast. A state
  // starting at 100 with forecasts from 103 gives 3.
  QTX_TRY(addInt(ops, "skip", forecastStart - f.start));
  QTX_TRY(addInt(ops, "varying", f.varying));
  const char* transform = transformName(storage.trnscode);
  const char* option = backTransformName(storage.trnscode, storage.trnsopt);
  QTX_TRY(addString(ops, "transform", transform, static_cast<int32_t>(std::strlen(transform))));
  QTX_TRY(addReal(ops, "parameter", storage.trnsparm));
  QTX_TRY(addString(ops, "option", option, static_cast<int32_t>(std::strlen(option))));
  QTX_TRY(addReal(ops, "h", f.h));
  // T and Q hold one m by m matrix per period when the system varies, else a single one for all
  // periods. With m 3 and 15 periods that is 135 values against 9. These lengths must agree with
  // how the arrays were allocated, since the store gets no other size.
  const int32_t mm = f.m * f.m, tq = f.varying ? f.periods * mm : mm;
  QTX_TRY(addArray(ops, "a", kXmlisRealArray, f.m, f.a));
  QTX_TRY(addArray(ops, "P", kXmlisRealArray, mm, f.P));
  QTX_TRY(addArray(ops, "b", kXmlisRealArray, f.k, f.b));
  QTX_TRY(addArray(ops, "G", kXmlisRealArray, f.k * f.k, f.G));
  QTX_TRY(addArray(ops, "C", kXmlisRealArray, f.m * f.k, f.C));
  // One row of m values per period for z and one of k values for x, so with 15 periods, m 3 and k
  // 2 they hold 45 and 30 values.
  QTX_TRY(addArray(ops, "z", kXmlisRealArray, f.periods * f.m, f.z));
  QTX_TRY(addArray(ops, "x", kXmlisRealArray, f.periods * f.k, f.x));
  QTX_TRY(addArray(ops, "offset", kXmlisRealArray, f.periods, f.offset));
  QTX_TRY(addArray(ops, "T", kXmlisRealArray, tq, f.T));
  QTX_TRY(addArray(ops, "Q", kXmlisRealArray, tq, f.Q));
  return up(ops);
}

}  // namespace

// Leaves ucmScoreInfo before calling modelState, so uv_ucm becomes its sibling and not its child.
// Moving that up would change the layout of the document.
XmlisResult scoreUcmInfo(const ExtUcmScoreInfo* info, XmlisOps* ops) {
  QTX_TRY(enter(ops, "ucmScoreInfo"));
  QTX_TRY(addInt(ops, "m", info->m));
  QTX_TRY(addInt(ops, "d", info->d));
  QTX_TRY(addInt(ops, "invalidPrior", info->invalidPrior));
  QTX_TRY(addInt(ops, "checkEst", info->checkEst));
  QTX_TRY(addInt(ops, "lastTimeIndex", info->lastTimeIndex));
  QTX_TRY(addInt(ops, "stateInfoL", info->stateInfoL));
  QTX_TRY(addArray(ops, "finalStateInfo", kXmlisRealArray, info->stateInfoL, info->finalStateInfo));
  QTX_TRY(up(ops));
  return modelState(info->state, ops);
}

// Starts from the current position and returns to it on success. The info group, the model state,
// the transformation, the differencing and the past inputs all become children of ucmScoreStorage.
XmlisResult scoreUcmStorage(const ExtUcmScoreStorage* storage, XmlisOps* ops) {
  QTX_TRY(enter(ops, "ucmScoreStorage"));
  QTX_TRY(addInt(ops, "nindep", storage->nindep));
  QTX_TRY(scoreUcmInfo(&storage->info, ops));
  QTX_TRY(enter(ops, "vTrans"));
  QTX_TRY(addInt(ops, "trnscode", storage->trnscode));
  QTX_TRY(addInt(ops, "trnsopt", storage->trnsopt));
  QTX_TRY(addReal(ops, "trnsparm", storage->trnsparm));
  QTX_TRY(up(ops));
  QTX_TRY(enter(ops, "difLag"));
  const ExtUcmDifferencing* d = storage->differencing;
  // A model without differencing still gets a difLag group, with delay and ndif both 0 and no
  // difList.
  QTX_TRY(addInt(ops, "delay", d ? d->delay : 0));
  QTX_TRY(addInt(ops, "ndif", d ? d->ndif : 0));
  if (d && d->ndif > 0) QTX_TRY(addArray(ops, "difList", kXmlisIntArray, d->ndif, d->lags));
  QTX_TRY(up(ops));
  QTX_TRY(enter(ops, "pastXData"));
  QTX_TRY(addArray(ops, "xlengths", kXmlisIntArray, storage->nindep, storage->xlengths));
  // Each input gets its group X0, X1 and so on even when it has no past values; a null xlengths
  // makes its array empty. A nonzero length needs a matching non-null entry in pastValues.
  for (int32_t i = 0; i < storage->nindep; ++i) {
    QTX_TRY(enter(ops, numbered("X", i)));
    QTX_TRY(addArray(ops, "pastXData", kXmlisRealArray, storage->xlengths ? storage->xlengths[i] : 0,
                     storage->pastValues ? storage->pastValues[i] : nullptr));
    QTX_TRY(up(ops));
  }
  QTX_TRY(up(ops));
  return up(ops);
}

// Both outputs are cleared first and set again only by a successful serialize, so a caller sees
// null and 0 for every status but kDone. kIncomplete means the model lacks an attribute the
// document needs, and is returned before a store is created. The attribute pointers are only read
// here, not freed.
ScoreDocStatus scoreWriteUcm(const UcmScoreRecord* r, char** text, int32_t* length) {
  *text = nullptr;
  *length = 0;
  const ExtUcmInputValues* inputs = nullptr;
  const ExtUcmScoreStorage* storage = nullptr;
  void* unused = nullptr;
  if (r->model->getAttribute(kExtAttrUcmInputValues, &inputs) != ExtStatus::kOk || !inputs)
    return ScoreDocStatus::kIncomplete;
  // Only the status counts here: the model has to have results, but their content isn't used.
  if (r->model->getAttribute(kExtAttrResults, &unused) != ExtStatus::kOk) return ScoreDocStatus::kIncomplete;
  if (!extSucceeded(r->model->getAttribute(kExtAttrUcmScoreStorage, &storage)) || !storage)
    return ScoreDocStatus::kIncomplete;
  XmlisDescriptor descriptor{};
  descriptor.pool = r->pool;
  descriptor.content = itemName("UCMScore");
  descriptor.source = itemName("RARUZERIR");
  XmlisOps* ops = nullptr;
  if (xmlisCreate(&descriptor, &ops) != XmlisResult::kOk || !ops) return ScoreDocStatus::kFailed;
  // This count sets nSymbols, nPredict and the future inputs. The past inputs go by
  // storage->nindep and inputInfo by the nindep of the model state, so the three numbers come from
  // different objects.
  const int32_t predictors = inputs->inputs;
  // The texts stay referred to until the store is serialized, which escapes them.
  const std::string depVar(r->depVar.text, r->depVar.length);
  const std::string modelName(r->modelName.text, r->modelName.length);
  // A null label becomes an empty string, because constructing a std::string from a null pointer
  // isn't allowed.
  const std::string label(r->label ? r->label : "", r->label ? r->labelLength : 0);
  // Being a lambda, it confines the early returns of the macro: a failed step leaves build, not
  // scoreWriteUcm, and the store is still destroyed below.
  auto build = [&]() -> XmlisResult {
    QTX_TRY(root(ops));
    QTX_TRY(enter(ops, "modelInfo"));
    QTX_TRY(addString(ops, "depVar", depVar.data(), static_cast<int32_t>(depVar.size())));
    QTX_TRY(addString(ops, "modelName", modelName.data(), static_cast<int32_t>(modelName.size())));
    QTX_TRY(addString(ops, "modelLabel", label.data(), static_cast<int32_t>(label.size())));
    QTX_TRY(root(ops));
    QTX_TRY(enter(ops, "DSInfo"));
    // One symbol more than there are predictors: 3 predictors give 4. The count is written even if
    // symbols is null and its array therefore empty.
    QTX_TRY(addInt(ops, "nSymbols", predictors + 1));
    // A string array holds names as XmlisName records.
    QTX_TRY(addArray(ops, "symbols", kXmlisStringArray, r->symbols ? predictors + 1 : 0, r->symbols));
    QTX_TRY(addInt(ops, "nPredict", predictors));
    if (r->useInput) QTX_TRY(addArray(ops, "useInput", kXmlisIntArray, predictors, r->useInput));
    QTX_TRY(root(ops));
    QTX_TRY(enter(ops, "futureXData"));
    QTX_TRY(addInt(ops, "lead", r->lead));
    for (int32_t i = 0; i < predictors; ++i) {
      // Skipped inputs leave a gap in the numbering, so a name still tells the original index.
      // With useInput 1, 0, 1 the items are x0 and x2. A null useInput means that all inputs are
      // written.
      if (r->useInput && r->useInput[i] == 0) continue;
      XmlisName n = numbered("x", i);
      // One byte more than the longest name and zero-filled, so the copy ends in a terminator;
      // n.text is copied by length alone.
      char name[33] = {0};
      std::memcpy(name, n.text, n.length);
      // The series covers past and future, and the future part begins at forecastStart. The series
      // must therefore hold at least forecastStart + lead values. An input without values is
      // written as an empty array.
      const double* values = inputs->values && inputs->values[i] ? inputs->values[i] + r->forecastStart : nullptr;
      QTX_TRY(addArray(ops, name, kXmlisRealArray, values ? r->lead : 0, values));
    }
    QTX_TRY(root(ops));
    QTX_TRY(enter(ops, "postAdjustData"));
    QTX_TRY(addInt(ops, "postLength", r->postLength));
    if (r->postLength > 0) {
      QTX_TRY(addArray(ops, "postOp", kXmlisIntArray, r->postLength, r->postCodes));
      QTX_TRY(addArray(ops, "post", kXmlisRealArray, r->postLength, r->postValues));
    }
    QTX_TRY(root(ops));
    QTX_TRY(scoreUcmStorage(storage, ops));
    // Without it (a model the sample left unresolved, or its first forecast before the state's
    // period) the forecasts cannot be rebuilt from the document.
    if (storage->forecast && r->forecastStart >= storage->forecast->start &&
        r->forecastStart - storage->forecast->start + r->lead <= storage->forecast->periods) {
      // The stored periods must cover the skipped ones plus the lead. With a state from 100 and 15
      // periods, forecasts from 103 fit for a lead of 12, as 3 + 12 is 15, but not for 13, and
      // then the group is left out while the rest of the document is still written.
      QTX_TRY(root(ops));
      QTX_TRY(forecastState(*storage, r->forecastStart, ops));
    }
    // Must come last, and inside build, while the strings and arrays that the items point to are
    // still alive.
    return ops->serialize(ops, text, length);
  };
  XmlisResult status = build();
  // Runs after success and failure alike, and before the status is examined, so no return path
  // below can leave the store open.
  static_cast<void>(ops->destroy(ops));  // releasing the store's own pool cannot fail
  if (status == XmlisResult::kOk) return ScoreDocStatus::kDone;
  *text = nullptr;
  *length = 0;
  // A failed serialize might have touched the outputs, so they are cleared before this point.
  // Running out of memory is the one failure that is also reported to the host and has its own
  // status.
  if (status == XmlisResult::kNoMemory) {
    hostConditionReport(hostConditionPending());
    return ScoreDocStatus::kNoMemory;
  }
  return ScoreDocStatus::kFailed;
}

}  // namespace qtx
