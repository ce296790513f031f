#include "platform/session/progress.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/session/session.h"

namespace qtx::platform {

std::optional<double> StepProgress::interval(const std::string& text) {
  const std::string word = upper(text);
  if (word == "NO" || word == "OFF") return 0.0;
  if (word == "YES" || word == "ON") return kDefaultSeconds;
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

std::string StepProgress::elapsedText(double seconds) {
  const auto s = static_cast<long long>(seconds);
  char text[32];
  if (s >= 3600) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

void StepProgress::start(const std::string& procedure, const std::string* option) {
  procedure_ = upper(procedure);
  std::optional<double> every = option ? interval(*option) : std::nullopt;
  every_ = every ? *every : kDefaultSeconds;
  started_ = Clock::now();
  nextNote_ = every_;
  source_ = nullptr;
  groups_ = 0;
  totalAsked_ = false;
  total_.reset();
}

void StepProgress::groupStarted(Session& session, const void* source,
                                const std::function<std::optional<int64_t>()>& total) {
  if (every_ <= 0) return;
  if (!source_) source_ = source;
  if (source != source_) return;
  // The group that starts now is number groups_ + 1: the ones before it are done.
  const int64_t done = groups_++;
  if (done == 0) return;
  const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
  if (elapsed < nextNote_) return;
  // The next note is due a whole interval later, however late this one came.
  nextNote_ = elapsed + every_;
  if (!totalAsked_) {
    totalAsked_ = true;
    total_ = total();
  }
  std::string text = "NOTE: " + procedure_ + ": " + std::to_string(done);
  if (total_ && *total_ >= done) text += " of " + std::to_string(*total_);
  text += " BY groups done, " + elapsedText(elapsed) + " elapsed.";
  // A plain line: progress is no message of the step, and the step's counts of notes stay
  // what its work logged.
  session.log(LogLevel::Plain, text);
}

}  // namespace qtx::platform
