// Memory a call may spend on column rules. Linux overcommits: a reservation
// far beyond physical memory can succeed and the process is then killed while
// the pages are filled. So a rule's size is known before it is built and is
// charged against what the system says is available; a rule that does not fit
// ends in std::bad_alloc (MemoryError) instead.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace hk {

namespace memory_detail {

inline double read_first_number(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return -1.0;
    double v = -1.0;
    if (std::fscanf(f, "%lf", &v) != 1) v = -1.0;  // "max" means no limit
    std::fclose(f);
    return v;
}

inline double meminfo_available() {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (f == nullptr) return -1.0;
    char line[256];
    double kib = -1.0;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "MemAvailable: %lf kB", &kib) == 1) break;
    std::fclose(f);
    return kib < 0.0 ? -1.0 : kib * 1024.0;
}

// limit - usage of a control group directory, or +inf without a limit.
inline double group_headroom(const std::string& dir, const char* limit_file,
                             const char* usage_file) {
    const double limit = read_first_number(dir + limit_file);
    const double usage = read_first_number(dir + usage_file);
    if (limit < 0.0 || usage < 0.0 || limit > 1.0e18) return std::numeric_limits<double>::infinity();
    return limit > usage ? limit - usage : 0.0;
}

// Headroom under the memory limits of this process's control group (v1 and
// v2 layouts), checked in its own group and at the mount root.
inline double cgroup_headroom() {
    double room = std::numeric_limits<double>::infinity();
    auto take = [&room](double r) { room = r < room ? r : room; };
    take(group_headroom("/sys/fs/cgroup/", "memory.max", "memory.current"));
    take(group_headroom("/sys/fs/cgroup/memory/", "memory.limit_in_bytes",
                        "memory.usage_in_bytes"));
    std::FILE* f = std::fopen("/proc/self/cgroup", "r");
    if (f == nullptr) return room;
    char line[1024];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        const auto c1 = s.find(':');
        const auto c2 = c1 == std::string::npos ? c1 : s.find(':', c1 + 1);
        if (c2 == std::string::npos) continue;
        const std::string controllers = s.substr(c1 + 1, c2 - c1 - 1);
        const std::string path = s.substr(c2 + 1) + "/";
        if (controllers.empty())
            take(group_headroom("/sys/fs/cgroup" + path, "memory.max", "memory.current"));
        else if (("," + controllers + ",").find(",memory,") != std::string::npos)
            take(group_headroom("/sys/fs/cgroup/memory" + path, "memory.limit_in_bytes",
                                "memory.usage_in_bytes"));
    }
    std::fclose(f);
    return room;
}

}  // namespace memory_detail

// Bytes the system can still hand out without swapping or killing: the
// kernel's MemAvailable estimate (else the free physical pages), bounded by
// the control group's headroom. +inf when nothing can be read.
inline double available_memory_bytes() {
    double avail = memory_detail::meminfo_available();
#ifdef _SC_AVPHYS_PAGES
    if (avail < 0.0) {
        const long pages = sysconf(_SC_AVPHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
        if (pages > 0 && page > 0) avail = double(pages) * double(page);
    }
#endif
    if (avail < 0.0) avail = std::numeric_limits<double>::infinity();
    const double room = memory_detail::cgroup_headroom();
    return room < avail ? room : avail;
}

// The share of available memory one call lets its column rules hold at once,
// after what it has already committed to (the result array is still untouched
// when this is read, so it does not show in the system's figure yet).
inline std::int64_t column_memory_budget(double available, double committed) {
    const double budget = available * 0.875 - committed;
    if (!(budget > 0.0)) return 0;
    return budget < 4.0e18 ? std::int64_t(budget) : std::int64_t(4.0e18);
}

// A byte budget shared by the workers of one call: each column takes its
// rule's bytes before reserving them and gives them back when done.
class MemoryBudget {
public:
    explicit MemoryBudget(std::int64_t bytes) : left_(bytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    std::int64_t left() const { return left_.load(std::memory_order_relaxed); }

    bool take(std::int64_t bytes) {
        std::int64_t cur = left_.load(std::memory_order_relaxed);
        do {
            if (cur < bytes) return false;
        } while (!left_.compare_exchange_weak(cur, cur - bytes, std::memory_order_relaxed));
        return true;
    }

    void give(std::int64_t bytes) { left_.fetch_add(bytes, std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t> left_;
};

// Bytes taken from a budget, handed back on every way out of a scope.
class BudgetClaim {
public:
    explicit BudgetClaim(MemoryBudget& budget) : budget_(budget) {}
    BudgetClaim(const BudgetClaim&) = delete;
    BudgetClaim& operator=(const BudgetClaim&) = delete;
    ~BudgetClaim() { budget_.give(bytes_); }

    bool take(std::int64_t bytes) {
        if (!budget_.take(bytes)) return false;
        bytes_ += bytes;
        return true;
    }

private:
    MemoryBudget& budget_;
    std::int64_t bytes_ = 0;
};

}  // namespace hk
