/*
 * Builds label texts for specifications in two ways. ARIMA and UCM labels start as strings for
 * single pieces, which TemplateBuilder joins into a template of limited width while noting which
 * series each placeholder names; fillLabel then has the host format that template and stores the
 * result blank-filled in the label. The exported piece writers use the same piece functions but go
 * through emitPiece, so their texts match those in the templates. Smoothing and intermittent
 * demand labels skip the template: their codes select message numbers, and catalogText fetches the
 * words.
 */
#include "spec/labels.h"

#include <cstring>
#include <string>

#include "host/module.h"
#include "host/services.h"
#include "numeric/basics.h"

namespace qtx {
namespace {

constexpr int32_t kMessageSet = 762;

// The "%*s" goes into the template unformatted and is replaced later in fillLabel. An unknown code
// gives an empty piece, which has no placeholder and so must not use up a name.
std::string transformPiece(int32_t code) {
  switch (code) {
    case 0: return " %*s ";
    case 1: return "Log( %*s )";
    case 2: return "Sqrt( %*s )";
    case 3: return "Logit( %*s )";
    case 4: return "BoxCox( %*s )";
    default: return {};
  }
}

// A non-finite marker at k replaces the lag number with "s": lags 1 and 12 with the second one
// marked are joined as "1,s".
std::string lagText(int32_t lag, const double* markers, int32_t k) {
  if (markers && numIsNonFinite(markers[k])) return "s";
  return std::to_string(lag);
}

std::string joined(const int32_t* lags, int32_t count, const double* markers) {
  std::string s;
  for (int32_t k = 0; k < count; ++k) {
    if (k) s += ',';
    s += lagText(lags[k], markers, k);
  }
  return s;
}

// A plain list of degrees (UCM dependent lags carry no markers).
std::string joined(const int32_t* degrees, int32_t count) { return joined(degrees, count, nullptr); }

// Kind 0 gives the form for the dependent series: lags 1 and 12 become "D = (1,12) ". Other kinds
// give the input form, which also prints the delay: delay 2 with lag 1 becomes "Lag(2)Dif(1)".
// With neither lags nor delay the piece is empty, which specArimaLabelTemplate relies on to decide
// about "CONST".
std::string differencingPiece(int32_t delay, int32_t lagCount, const int32_t* lags, int32_t kind,
                              const double* markers) {
  if (lagCount <= 0 && delay == 0) return {};
  std::string s;
  if (kind == 0) {
    s = "D = (";
    if (lagCount > 0) s += joined(lags, lagCount, markers);
    s += ") ";
    return s;
  }
  if (delay > 0) s += "Lag(" + std::to_string(delay) + ")";
  if (lagCount > 0) s += "Dif(" + joined(lags, lagCount, markers) + ")";
  return s;
}

bool isMarked(const double* markers, int32_t k) { return markers && numIsNonFinite(markers[k]); }

// Markers are indexed by factor here, not by lag as in differencing. One factor with lags 1, 2, 3
// shortens to "3 ", while lags 1 and 12 give "(1,12) ". Two factors with lags 1 and 12, the second
// marked, give "((1)(12)s) ".
std::string lagListPiece(const LagFactor* factors, int32_t count, const double* markers) {
  if (count <= 0 || !factors) return {};
  if (count == 1) {
    const LagFactor& f = factors[0];
    bool simple = !isMarked(markers, 0);
    // The short form holds just for lags that run 1, 2, 3 and so on without a gap; a marked factor
    // is always spelled out, so that its "s" has a list to follow.
    for (int32_t k = 0; simple && k < f.lagCount; ++k) simple = f.lags[k] == k + 1;
    if (simple) return std::to_string(f.lagCount > 0 ? f.lagCount : 0) + " ";
    std::string s = "(" + joined(f.lags, f.lagCount, nullptr) + ")";
    if (isMarked(markers, 0)) s += "s";
    return s + " ";
  }
  std::string s = "(";
  for (int32_t k = 0; k < count; ++k) {
    s += "(" + joined(factors[k].lags, factors[k].lagCount, nullptr) + ")";
    if (isMarked(markers, k)) s += "s";
  }
  return s + ") ";
}

// Copies a piece into scratch unless it would take the template past its width.
int32_t emitPiece(int32_t position, const std::string& piece, char* scratch, int32_t* overflow) {
  // A piece that ends exactly at the width still fits: position 250 takes 6 characters but not 7.
  // The overflow flag is set here but not cleared, so one flag can serve a series of calls. Both
  // scratch and overflow may be null.
  if (position + static_cast<int32_t>(piece.size()) > kLabelTemplateWidth) {
    if (overflow) *overflow = 1;
    if (scratch) scratch[0] = '\0';
    return 0;
  }
  if (scratch) {
    std::memcpy(scratch, piece.data(), piece.size());
    scratch[piece.size()] = '\0';
  }
  return static_cast<int32_t>(piece.size());
}

// Builds a template piece by piece; after the first piece that does not fit nothing more is
// added.
class TemplateBuilder {
 public:
  // Zeroing the template sets length and nameCount to 0, the starting point for add and addNamed.
  explicit TemplateBuilder(LabelTemplate* t) : t_(t) { std::memset(t_, 0, sizeof *t_); }

  bool add(const std::string& piece) {
    if (full_) return false;
    if (t_->length + static_cast<int32_t>(piece.size()) > kLabelTemplateWidth) {
      // A piece goes in whole or not at all, so a "%*s" is not split. The flag stays set: if 7
      // characters fail at length 250, a following blank is refused as well, and the text has no
      // gap in the middle.
      full_ = true;
      return false;
    }
    std::memcpy(t_->text + t_->length, piece.data(), piece.size());
    t_->length += static_cast<int32_t>(piece.size());
    return true;
  }
  // A transform piece: its placeholder takes the name of series nameIndex.
  bool addNamed(const std::string& piece, int32_t nameIndex) {
    if (!add(piece)) return false;
    // The index is recorded after the text went in, and not for an empty piece, so nameIndex lists
    // the names in the order of their placeholders. fillLabel depends on that match.
    if (!piece.empty() && t_->nameCount < 4) t_->nameIndex[t_->nameCount++] = nameIndex;
    return true;
  }
  int32_t length() const { return t_->length; }
  int32_t result() const { return full_ ? -1 : 0; }

 private:
  LabelTemplate* t_;
  bool full_ = false;
};

const double* inputMarkers(double** arrays, int32_t i) { return arrays ? arrays[i] : nullptr; }

// Input i counts from 0, but its name index is i + 1 because index 0 belongs to the dependent
// series. Null marker arrays lead to plain lag numbers.
void arimaInputPieces(TemplateBuilder& b, const ArimaxModel* model, int32_t i) {
  const TransferFunction& tf = model->transferFunctions[i];
  const SeasonalLagMarkers* m = model->markers;
  const DifferencingList* d = tf.differencing;
  if (d) b.add(differencingPiece(d->delay, d->lagCount, d->lags, 1, m ? inputMarkers(m->inputDifferencing, i) : nullptr));
  b.addNamed(transformPiece(tf.transform), i + 1);
  b.add(" ");
  if (tf.numeratorCount > 0) {
    b.add("NUM = ");
    b.add(lagListPiece(tf.numeratorFactors, tf.numeratorCount, m ? inputMarkers(m->numerator, i) : nullptr));
    b.add(" ");
  }
  if (tf.denominatorCount > 0) {
    b.add("DEN = ");
    b.add(lagListPiece(tf.denominatorFactors, tf.denominatorCount, m ? inputMarkers(m->denominator, i) : nullptr));
    b.add(" ");
  }
}

// Callers pass a count above 0. For "SEASON", 1 gives "SEASON", 2 gives "SEASON1 + SEASON2" and 5
// gives "SEASON1 +...+ SEASON5".
std::string numbered(const char* word, int32_t count) {
  std::string w(word);
  if (count == 1) return w;
  if (count == 2) return w + "1 + " + w + "2";
  return w + "1 +...+ " + w + std::to_string(count);
}

std::string ucmDelayPiece(const UcmInputDelay* d) {
  if (!d) return {};
  return differencingPiece(d->delay, d->numFactors, d->orders, 1, nullptr);
}

// A missing choice counts as code 0, whose piece is the bare series name between blanks.
int32_t transformCodeOf(const TransformChoice* choice) { return choice ? choice->code : 0; }

// Formats the template with the names of its placeholders and copies the result into the label.
int32_t fillLabel(HostPool* pool, const LabelTemplate& t, int32_t inputCount, const Name32* names, SpecLabel* out) {
  // Room for the template plus 32 characters for the dependent name and for each input: 2 inputs
  // and a template of 60 take 64 + 60 + 32 = 156 bytes. A null pool is treated like a failed
  // allocation.
  int64_t size = 32 * static_cast<int64_t>(inputCount > 0 ? inputCount : 0) + t.length + 32;
  char* work = pool ? static_cast<char*>(hostPoolAlloc(pool, size, kPoolFlagsZero)) : nullptr;
  if (!work) return 1;
  int lengths[4] = {0, 0, 0, 0};
  const char* texts[4] = {"", "", "", ""};
  for (int32_t k = 0; k < t.nameCount && k < 4; ++k) {
    // Without names the placeholders keep length 0 and an empty text, so the label is still
    // formatted.
    if (!names) continue;
    const Name32& n = names[t.nameIndex[k]];
    lengths[k] = n.length > 32 ? 32 : n.length;
    texts[k] = n.text;
  }
  int32_t limit = static_cast<int32_t>(size);
  // The number of variable arguments must match the placeholders in the template, hence one call
  // per nameCount. The template goes in with its length, as a full one has no terminating NUL.
  switch (t.nameCount) {
    case 0: hostInstancePrintf(hostInstance(), work, limit, t.text, t.length); break;
    case 1: hostInstancePrintf(hostInstance(), work, limit, t.text, t.length, lengths[0], texts[0]); break;
    case 2:
      hostInstancePrintf(hostInstance(), work, limit, t.text, t.length, lengths[0], texts[0], lengths[1], texts[1]);
      break;
    case 3:
      hostInstancePrintf(hostInstance(), work, limit, t.text, t.length, lengths[0], texts[0], lengths[1], texts[1],
                         lengths[2], texts[2]);
      break;
    default:
      hostInstancePrintf(hostInstance(), work, limit, t.text, t.length, lengths[0], texts[0], lengths[1], texts[1],
                         lengths[2], texts[2], lengths[3], texts[3]);
      break;
  }
  size_t n = strnlen(work, static_cast<size_t>(size));
  // Text beyond the label width is cut and the rest is filled with blanks. The stored length
  // leaves out trailing blanks, which many pieces end with.
  if (n > kSpecLabelWidth) n = kSpecLabelWidth;
  std::memset(out->text, ' ', kSpecLabelWidth);
  std::memcpy(out->text, work, n);
  while (n > 0 && out->text[n - 1] == ' ') --n;
  out->length = static_cast<uint16_t>(n);
  hostPoolFree(pool, work);
  return 0;
}

void blankLabel(SpecLabel* out) {
  std::memset(out->text, ' ', kSpecLabelWidth);
  out->length = 0;
}

// Fetches a catalog text into 256 blank-filled characters; its length.
int32_t catalogText(int32_t number, char* text) {
  std::memset(text, ' ', kSpecLabelWidth);
  int32_t n = hostMessageTextGet(text, kSpecLabelWidth, kMessageSet, number);
  // A negative count becomes 0 and a large one is held to the buffer width, so callers can use the
  // result as a copy length.
  if (n < 0) n = 0;
  return n > kSpecLabelWidth ? kSpecLabelWidth : n;
}

}  // namespace

int32_t specLabelTransform(int32_t position, int32_t transformCode, char* scratch, int32_t* overflow) {
  return emitPiece(position, transformPiece(transformCode), scratch, overflow);
}

// The piece starts at position 0 and is far shorter than the template width, so no overflow flag
// is needed.
int32_t specUcmLabelTransform(const TransformChoice* choice, char* scratch) {
  return emitPiece(0, transformPiece(transformCodeOf(choice)), scratch, nullptr);
}

int32_t specLabelDifferencing(int32_t position, const DifferencingList* list, int32_t kind, const double* markers,
                              char* scratch, int32_t* overflow) {
  std::string piece = list ? differencingPiece(list->delay, list->lagCount, list->lags, kind, markers) : std::string();
  return emitPiece(position, piece, scratch, overflow);
}

int32_t specLabelLagList(int32_t position, const LagFactor* factors, int32_t count, const double* markers,
                         char* scratch, int32_t* overflow) {
  return emitPiece(position, lagListPiece(factors, count, markers), scratch, overflow);
}

// Pieces follow the order transform, P, D, Q, constant, inputs. An untransformed series with AR
// lag 1 and differencing lag 1 gives "ARIMA:  %*s  ~ P = 1  D = (1)  ". Without a noise model the
// text ends after the prefix, even if there are inputs.
int32_t specArimaLabelTemplate(const ArimaxModel* model, LabelTemplate* out) {
  TemplateBuilder b(out);
  b.add("ARIMA: ");
  const ArimaNoiseModel* noise = model ? model->noise : nullptr;
  if (!noise) return b.result();
  const SeasonalLagMarkers* m = model->markers;
  b.addNamed(transformPiece(noise->transform), 0);
  b.add(" ~ ");
  bool wrote = false;
  if (noise->arCount > 0) {
    b.add("P = ");
    b.add(lagListPiece(noise->arFactors, noise->arCount, m ? m->ar : nullptr));
    b.add(" ");
    wrote = true;
  }
  const DifferencingList* d = noise->differencing;
  std::string diff = d ? differencingPiece(d->delay, d->lagCount, d->lags, 0, m ? m->differencing : nullptr) : "";
  b.add(diff);
  b.add(" ");
  wrote = wrote || !diff.empty();
  if (noise->maCount > 0) {
    b.add("Q = ");
    b.add(lagListPiece(noise->maFactors, noise->maCount, m ? m->ma : nullptr));
    b.add(" ");
    wrote = true;
  }
  // "NOINT" is added whenever the intercept is off. "CONST" appears just when no P, D or Q part
  // was written, so that the right-hand side is not empty.
  if (noise->noIntercept)
    b.add(" NOINT ");
  else if (!wrote)
    b.add("CONST");
  int32_t n = model->transferFunctions ? model->inputCount : 0;
  if (n <= 0) return b.result();
  b.add(" +  ");
  // From three inputs on, the first and last are written out with "..." between them. With the
  // dependent series that makes at most three placeholders, within the four that nameIndex holds.
  if (n == 1) {
    b.add("INPUT: ");
    arimaInputPieces(b, model, 0);
  } else if (n == 2) {
    b.add("INPUT1: ");
    arimaInputPieces(b, model, 0);
    b.add(" +  ");
    b.add("INPUT2: ");
    arimaInputPieces(b, model, 1);
  } else {
    b.add("INPUT1:  ");
    arimaInputPieces(b, model, 0);
    b.add(" + ");
    b.add("...");
    b.add(" +  ");
    b.add("INPUT");
    b.add(std::to_string(n));
    b.add(": ");
    arimaInputPieces(b, model, n - 1);
  }
  return b.result();
}

// The right-hand side is a sum of the components that are switched on, in fixed order, with the
// irregular term last. Null components end the template after " = ".
int32_t specUcmLabelTemplate(const UcmDescription* model, LabelTemplate* out) {
  TemplateBuilder b(out);
  b.add("UCM: ");
  if (!model) return b.result();
  const TransformChoice* tr = model->transforms;
  b.addNamed(transformPiece(transformCodeOf(tr)), 0);
  b.add(" = ");
  const UcmComponentSettings* c = model->components;
  if (!c) return b.result();
  bool any = false;
  // Puts " + " before each term but the first; any records whether a term has been written.
  auto item = [&](const std::string& text) {
    if (any) b.add(" + ");
    b.add(text);
    any = true;
  };
  // The slope shows up just together with the level: both give "TREND", the level alone "LEVEL",
  // and a slope without a level gives nothing.
  if (c->levelOn) item(c->slopeOn ? "TREND" : "LEVEL");
  if (c->arOn) item("AUTOREG");
  if (c->seasonCount > 0) item(numbered("SEASON", c->seasonCount));
  if (c->blockSeasonCount > 0) item(numbered("BLOCKSEASON", c->blockSeasonCount));
  if (c->cycleCount > 0) {
    if (c->cycleCount == 1) item("CYCLE");
    else if (c->cycleCount == 2) item("CYCLE1 + CYCLE2");
    else item("CYCLE1+ ...+ CYCLE" + std::to_string(c->cycleCount));
  }
  // One factor with degrees 1 and 2 gives "DEPLAG(1,2)"; two factors with degrees 1 and 12 give
  // "DEPLAG((1)(12))". Without filters, or with a negative factor count, the bare word is written.
  if (c->depLagsOn && c->depLagsNumFactors != 0) {
    std::string s = "DEPLAG";
    if (c->depLagsFilters && c->depLagsNumFactors > 0) {
      s += "(";
      if (c->depLagsNumFactors == 1) {
        s += joined(c->depLagsFilters[0].degrees, c->depLagsFilters[0].df);
      } else {
        for (int32_t k = 0; k < c->depLagsNumFactors; ++k)
          s += "(" + joined(c->depLagsFilters[k].degrees, c->depLagsFilters[k].df) + ")";
      }
      s += ")";
    }
    item(s);
  }
  int32_t n = c->numIndependent;
  if (n > 0) {
    // Inputs bypass item because their transform piece must go through addNamed to register the
    // series name, so the separator and any are handled here.
    if (any) b.add(" + ");
    any = true;
    b.add(ucmDelayPiece(model->delays ? &model->delays[0] : nullptr));
    b.addNamed(transformPiece(transformCodeOf(tr ? &tr[1] : nullptr)), 1);
    if (n >= 2) {
      b.add("+ ");
      if (n > 2) b.add("... + ");
      b.add(ucmDelayPiece(model->delays ? &model->delays[n - 1] : nullptr));
      // transforms[0] belongs to the dependent series, so input n uses transforms[n] and name n,
      // while its delay is delays[n - 1]. For n = 4 these are tr[4], name 4 and delays[3].
      b.addNamed(transformPiece(transformCodeOf(tr ? &tr[n] : nullptr)), n);
    }
  }
  if (c->irregularOn) item("ERROR");
  return b.result();
}

int32_t specFormatArimaLabel(HostPool* pool, const ArimaxModel* model, const Name32* names, SpecLabel* out) {
  LabelTemplate t;
  // The template's -1 is not passed on: a template that ran out of room still yields a label of
  // the pieces that fitted, and the return value reports the work block alone.
  specArimaLabelTemplate(model, &t);
  return fillLabel(pool, t, model ? model->inputCount : 0, names, out);
}

int32_t specFormatUcmLabel(HostPool* pool, const UcmDescription* model, const Name32* names, SpecLabel* out) {
  LabelTemplate t;
  specUcmLabelTemplate(model, &t);
  int32_t inputs = model && model->components ? model->components->numIndependent : 0;
  return fillLabel(pool, t, inputs, names, out);
}

int32_t specEsmLabelText(int32_t modelCode, int32_t transformCode, SpecLabel* out) {
  int32_t number;
  switch (modelCode) {
    // Codes 1 to 7 map to 1000 plus the code, so 3 reads message 1003; the later codes have
    // numbers of their own.
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: number = 1000 + modelCode; break;
    case 8: number = 1020; break;
    case 9: number = 1021; break;
    case 10: number = 1022; break;
    case 11: number = 1008; break;
    default: blankLabel(out); return 1;
  }
  char model[kSpecLabelWidth];
  int32_t modelLength = catalogText(number, model);
  // Outside 1 to 4 no transform text is added and the label is the model text alone.
  if (transformCode < 1 || transformCode > 4) {
    std::memcpy(out->text, model, kSpecLabelWidth);
    out->length = static_cast<uint16_t>(modelLength);
    return 0;
  }
  char transform[kSpecLabelWidth];
  int32_t transformLength = catalogText(1500 + transformCode, transform);
  std::memset(out->text, ' ', kSpecLabelWidth);
  std::memcpy(out->text, transform, static_cast<size_t>(transformLength));
  int32_t at = transformLength + 1;
  // The model text follows the transform text after one blank. A transform text of 250 characters
  // leaves room for 5; one of 256 makes room -1, and the copy must be skipped.
  int32_t room = kSpecLabelWidth - at;
  if (room > 0) std::memcpy(out->text + at, model, static_cast<size_t>(modelLength < room ? modelLength : room));
  int32_t total = transformLength + 1 + modelLength;
  out->length = static_cast<uint16_t>(total > kSpecLabelWidth ? kSpecLabelWidth : total);
  return 0;
}

// catalogText blanks out->text before it fetches, so the label needs no preparation. Method code 0
// has no text here and returns 1 like an unknown code.
int32_t specIdmLabelText(int32_t methodCode, SpecLabel* out) {
  int32_t number;
  switch (methodCode) {
    case 1: number = 1030; break;
    case 2: number = 1032; break;
    case 20: number = 1050; break;
    default: blankLabel(out); return 1;
  }
  out->length = static_cast<uint16_t>(catalogText(number, out->text));
  return 0;
}

}  // namespace qtx
