/*
 * Tracks bytes held against a limit, handed out as MemoryHold objects that give their bytes back
 * on Release and can grow through Cover. Acquire serves callers in ticket order under one mutex
 * and condition variable, so a large request is not overtaken by later smaller ones. A caller that
 * stops waiting leaves its ticket in abandoned_ to be skipped. DefaultMemoryLimit derives a limit
 * from physical memory and the cgroup limits above the process's group.
 */
#include "base/memory_budget.h"

#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>
#include <utility>

#include <unistd.h>

namespace base {
namespace {

// How often a waiter asks its stop predicate.
constexpr std::chrono::milliseconds kStopPoll{20};

}  // namespace

// The moved-from hold is left with no budget and zero bytes, so releasing it gives nothing back.
MemoryHold::MemoryHold(MemoryHold&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryHold& MemoryHold::operator=(MemoryHold&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool MemoryHold::Cover(int64_t bytes) {
  // Equal or smaller sizes succeed without change, so a hold gives bytes back only through
  // Release. Example: holding 10, Cover(25) asks Grow for 15 more.
  if (bytes <= bytes_ || budget_ == nullptr) return true;
  if (!budget_->Grow(bytes_, bytes - bytes_)) return false;
  bytes_ = bytes;
  return true;
}

void MemoryHold::Release() {
  if (budget_ != nullptr && bytes_ > 0) budget_->Give(bytes_);
  bytes_ = 0;
}

MemoryBudget::MemoryBudget(int64_t limit) : limit_(limit) {}

void MemoryBudget::SetLimit(int64_t limit) {
  MutexLock lock(&mu_);
  limit_ = limit;
  changed_.SignalAll();
}

int64_t MemoryBudget::limit() const {
  MutexLock lock(&mu_);
  return limit_;
}

int64_t MemoryBudget::held() const {
  MutexLock lock(&mu_);
  return held_;
}

int64_t MemoryBudget::peak() const {
  MutexLock lock(&mu_);
  return peak_;
}

int64_t MemoryBudget::waiting() const {
  MutexLock lock(&mu_);
  // Tickets issued minus those served, less abandoned ones not yet reached, count the callers
  // still waiting.
  return static_cast<int64_t>(next_ticket_ - serving_ - abandoned_.size());
}

// Example: with limit 100 and held_ 80, of which 30 are the caller's, 20 more fit but 21 do not.
bool MemoryBudget::Fits(int64_t own, int64_t bytes) const {
  // Alone, a hold may pass the limit: an object larger than the budget.
  return bytes <= limit_ - held_ || held_ == own;
}

void MemoryBudget::Take(int64_t bytes) {
  held_ += bytes;
  if (held_ > peak_) peak_ = held_;
}

// Moves serving_ past a run of tickets whose callers gave up, erasing each so abandoned_ does not
// grow.
void MemoryBudget::SkipAbandoned() {
  while (abandoned_.erase(serving_) > 0) ++serving_;
}

std::optional<MemoryHold> MemoryBudget::Acquire(int64_t bytes, const std::function<bool()>& stop) {
  if (bytes < 0) bytes = 0;
  MutexLock lock(&mu_);
  const uint64_t ticket = next_ticket_++;
  // A caller waits until its ticket is at the head and its bytes fit, so no later Acquire or
  // TryAcquire is served before it.
  while (serving_ != ticket || !Fits(0, bytes)) {
    if (stop && stop()) {
      // At the head, the caller passes its turn on at once; otherwise its ticket is marked so
      // SkipAbandoned passes it when reached.
      if (serving_ == ticket) {
        ++serving_;
        SkipAbandoned();
      } else {
        abandoned_.insert(ticket);
      }
      changed_.SignalAll();
      return std::nullopt;
    }
    if (stop) {
      // Nothing signals when stop turns true, so the wait wakes every kStopPoll to ask again.
      changed_.WaitFor(&mu_, kStopPoll);
    } else {
      changed_.Wait(&mu_);
    }
  }
  ++serving_;
  SkipAbandoned();
  Take(bytes);
  // The next waiter may fit too.
  changed_.SignalAll();
  return MemoryHold(this, bytes);
}

std::optional<MemoryHold> MemoryBudget::TryAcquire(int64_t bytes) {
  if (bytes < 0) bytes = 0;
  MutexLock lock(&mu_);
  // Fails whenever anyone waits in Acquire, so a try never jumps the queue, and it never lets a
  // lone hold pass the limit.
  if (serving_ != next_ticket_ || bytes > limit_ - held_) return std::nullopt;
  Take(bytes);
  return MemoryHold(this, bytes);
}

bool MemoryBudget::Grow(int64_t held_by_caller, int64_t more) {
  MutexLock lock(&mu_);
  if (!Fits(held_by_caller, more)) return false;
  Take(more);
  return true;
}

void MemoryBudget::Give(int64_t bytes) {
  MutexLock lock(&mu_);
  held_ -= bytes;
  changed_.SignalAll();
}

MemoryBudget& ProcessMemoryBudget() {
  static MemoryBudget budget;
  return budget;
}

namespace {

// A limit file's value: a number of bytes, or nullopt for "max", for a value
// so large it means none (cgroup v1 writes its "unlimited" as 2^63 rounded
// down to a page), or for a file that cannot be read.
std::optional<int64_t> ReadLimitFile(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text) || text == "max") return std::nullopt;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  if (value >= (int64_t{1} << 62)) return std::nullopt;
  return value;
}

// The tightest limit in `file` of the group at `root` + `group` and of each
// group above it.
std::optional<int64_t> TightestUpwards(const std::string& root, std::string group,
                                       const std::string& file) {
  std::optional<int64_t> tightest;
  for (;;) {
    std::string dir = root;
    if (!group.empty() && group != "/") dir += group;
    if (std::optional<int64_t> limit = ReadLimitFile(dir + "/" + file)) {
      tightest = tightest ? std::min(*tightest, *limit) : *limit;
    }
    if (group.empty() || group == "/") return tightest;
    const size_t slash = group.rfind('/');
    // Cuts the last component: /a/b becomes /a, then /a becomes empty, which reads the root and
    // ends the loop.
    group.resize(slash == std::string::npos ? 0 : slash);
  }
}

}  // namespace

std::optional<int64_t> CgroupMemoryLimit(std::string_view proc_self_cgroup,
                                         const std::string& cgroup_root) {
  std::istringstream lines{std::string(proc_self_cgroup)};
  std::string line;
  while (std::getline(lines, line)) {
    // "hierarchy-ID:controllers:path"; v2's unified hierarchy is "0::path".
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string group = line.substr(second + 1);
    // A v2 line with no limit anywhere up its tree does not end the search, and the remaining
    // lines are still tried.
    if (line.starts_with("0::")) {
      if (auto limit = TightestUpwards(cgroup_root, group, "memory.max")) return limit;
      continue;
    }
    std::istringstream names(controllers);
    std::string name;
    while (std::getline(names, name, ',')) {
      if (name != "memory") continue;
      if (auto limit = TightestUpwards(cgroup_root + "/memory", group, "memory.limit_in_bytes")) {
        return limit;
      }
    }
  }
  return std::nullopt;
}

int64_t DefaultMemoryLimit() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  int64_t memory = pages > 0 && page_size > 0 ? int64_t{pages} * page_size : int64_t{8} << 30;
  std::ifstream in("/proc/self/cgroup");
  std::stringstream text;
  text << in.rdbuf();
  if (std::optional<int64_t> cgroup = CgroupMemoryLimit(text.str(), "/sys/fs/cgroup")) {
    memory = std::min(memory, *cgroup);
  }
  // Half the smaller of physical memory (8 GiB when sysconf fails) and the cgroup limit. Example:
  // 16 GiB of RAM in a 4 GiB cgroup gives 2 GiB.
  return memory / 2;
}

}  // namespace base
