// Progress notes of long steps: when a step has run for a while, a note now and then says
// how many BY groups of its input are done, of how many, and the time it has taken. The host
// option PROGRESS sets the seconds between notes (30 by default); PROGRESS=0 (or NO, OFF)
// turns them off.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qtx::platform {

class Session;

class StepProgress {
 public:
  static constexpr double kDefaultSeconds = 30;

  // A step starts: its clock and count start again, and the option is read.
  void start(const std::string& procedure, const std::string* option);
  // The input data set `source` moved to its next BY group. The first data set that does so
  // in a step is the one counted. `total` counts the data set's groups (nullopt: unknown);
  // it is asked once, when the first note is due.
  void groupStarted(Session& session, const void* source, const std::function<std::optional<int64_t>()>& total);

  // Seconds between notes from an option's text; nullopt when the text is no such value.
  static std::optional<double> interval(const std::string& text);
  // "0:07", "12:30", "1:02:05".
  static std::string elapsedText(double seconds);

 private:
  using Clock = std::chrono::steady_clock;
  std::string procedure_;
  double every_ = kDefaultSeconds;
  Clock::time_point started_{};
  double nextNote_ = 0;
  const void* source_ = nullptr;
  int64_t groups_ = 0;
  bool totalAsked_ = false;
  std::optional<int64_t> total_;
};

}  // namespace qtx::platform
