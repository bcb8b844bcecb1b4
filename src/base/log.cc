/*
 * Formats and writes log lines. A level held in an atomic filters messages before any formatting,
 * and FormatLogLine builds time, level, an optional field and the message, quoting values unless
 * they are bare words. Log then writes the finished line under g_mu, to the writer set by
 * SetLogWriter or else to standard error.
 */
#include "base/log.h"

#include <atomic>
#include <cstdio>

#include "base/clock.h"
#include "base/mutex.h"
#include "base/quote.h"

namespace base {
namespace {

// Levels compare as ints: a message passes when its level is at or below this. With kInfo (2) set,
// kWarning (1) passes and kDebug (3) is dropped.
std::atomic<int> g_level{static_cast<int>(LogLevel::kInfo)};
Mutex g_mu;
std::function<void(std::string_view)> g_writer GUARDED_BY(g_mu);

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return "error";
    case LogLevel::kWarning:
      return "warning";
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kDebug:
      return "debug";
  }
  // Reached only for a value outside the enum's four names.
  return "info";
}

bool StandsBare(std::string_view text) {
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '/' || c == '@' || c == '^' || c == '_' ||
                    c == '+';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void SetLogLevel(LogLevel level) { g_level.store(static_cast<int>(level)); }

bool LogEnabled(LogLevel level) { return static_cast<int>(level) <= g_level.load(); }

void SetLogWriter(std::function<void(std::string_view)> writer) {
  MutexLock lock(&g_mu);
  g_writer = std::move(writer);
}

std::string FormatLogLine(LogLevel level, std::string_view message, const LogField* field) {
  const auto value = [](std::string_view text) {
    return StandsBare(text) ? std::string(text) : Quote(text);
  };
  std::string line = "time=\"" + FormatRfc3339Local(std::chrono::system_clock::now()) +
                     "\" level=" + LevelName(level);
  if (field != nullptr) line += fmt::format(" {}={}", field->key, value(field->value));
  line += " msg=";
  line += value(message);
  line += '\n';
  return line;
}

void Log(LogLevel level, std::string_view message, const LogField* field) {
  if (!LogEnabled(level)) return;
  const std::string line = FormatLogLine(level, message, field);
  // Formatting happens before the lock and only the write is serialized, so lines stay whole
  // without one thread's formatting holding up the others.
  MutexLock lock(&g_mu);
  if (g_writer) {
    g_writer(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace base
