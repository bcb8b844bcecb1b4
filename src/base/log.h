// The process-wide logger: one line per message on standard error,
//   time="2026-01-15T09:30:00+01:00" level=info msg="[1/3] Copied (binary): a.png"
// The message stands bare when it holds only ASCII letters, digits and
// - . / @ ^ _ +, and is quoted (base::Quote) otherwise. A line may carry one
// field more between level= and msg=, written key=value with the value bare
// or quoted by the same rule:
//   time="..." level=info folder=25MOLDPE02_01 msg="[1/8] Copied (binary): a.png"
//
// Thread-safe: the level is an atomic, and each line is formatted and written
// whole under one lock, so lines from different threads never interleave.
// Never pass credentials, signatures or Authorization headers to it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace base {

enum class LogLevel { kError = 0, kWarning = 1, kInfo = 2, kDebug = 3 };

void SetLogLevel(LogLevel level);
bool LogEnabled(LogLevel level);

// Replaces where whole lines go (standard error by default); for tests.
// Pass nullptr to restore standard error.
void SetLogWriter(std::function<void(std::string_view line)> writer);

// A field written between level= and msg=; `key` is a bare word.
struct LogField {
  std::string_view key;
  std::string_view value;
};

// Formats one line (with its line feed) without writing it.
std::string FormatLogLine(LogLevel level, std::string_view message,
                          const LogField* field = nullptr);

void Log(LogLevel level, std::string_view message, const LogField* field = nullptr);

template <typename... Args>
void Logf(LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
  if (LogEnabled(level)) Log(level, fmt::format(format, std::forward<Args>(args)...));
}

// A line with `field` between level= and msg=.
template <typename... Args>
void LogfWith(LogLevel level, const LogField& field, fmt::format_string<Args...> format,
              Args&&... args) {
  if (LogEnabled(level)) Log(level, fmt::format(format, std::forward<Args>(args)...), &field);
}

template <typename... Args>
void LogError(fmt::format_string<Args...> format, Args&&... args) {
  Logf(LogLevel::kError, format, std::forward<Args>(args)...);
}
template <typename... Args>
void LogWarning(fmt::format_string<Args...> format, Args&&... args) {
  Logf(LogLevel::kWarning, format, std::forward<Args>(args)...);
}
template <typename... Args>
void LogInfo(fmt::format_string<Args...> format, Args&&... args) {
  Logf(LogLevel::kInfo, format, std::forward<Args>(args)...);
}
template <typename... Args>
void LogDebug(fmt::format_string<Args...> format, Args&&... args) {
  Logf(LogLevel::kDebug, format, std::forward<Args>(args)...);
}

}  // namespace base
