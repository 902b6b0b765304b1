// The threads of one call. The work runs on threads started for the call and
// joined before it returns, while the calling thread only watches: it wakes
// every kSignalCheckInterval, takes the interpreter lock just long enough to
// run Python's signal handlers, and stops the workers when one raises.
//
// Fresh threads rather than OpenMP's kept team, because they leave nothing
// behind and report their own failure: a process forked after a call starts
// with no stale team (libgomp's would hang the child's next call), and a
// thread the system refuses to start is an exception here, where libgomp
// ends the whole process. OpenMP still says how many threads a call gets.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "module/shutdown.hpp"

namespace hk {

// Well under the second a user waits for Ctrl-C to act, long enough that
// taking the interpreter lock this often costs nothing measurable.
constexpr std::chrono::milliseconds kSignalCheckInterval(25);

// Indices 0 .. count-1 handed out `chunk` at a time to whichever worker asks
// next, as OpenMP's dynamic schedule does.
class SharedRange {
public:
    SharedRange(std::int64_t count, std::int64_t chunk) : count_(count), chunk_(chunk) {}
    SharedRange(const SharedRange&) = delete;
    SharedRange& operator=(const SharedRange&) = delete;

    // Calls visit(i) for every index this worker takes, until none are left
    // or `stop` is set.
    template <class Visit>
    void drain(const std::atomic<bool>& stop, Visit&& visit) {
        while (!stop.load(std::memory_order_relaxed)) {
            const std::int64_t first = next_.fetch_add(chunk_, std::memory_order_relaxed);
            if (first >= count_) return;
            const std::int64_t end = count_ - first < chunk_ ? count_ : first + chunk_;
            for (std::int64_t i = first; i < end; ++i) visit(i);
        }
    }

private:
    std::int64_t count_;
    std::int64_t chunk_;
    std::atomic<std::int64_t> next_{0};
};

namespace team_detail {

// What the workers of one call share with the thread that watches them.
struct TeamState {
    std::mutex mutex;
    std::condition_variable finished;
    int running = 0;
    std::exception_ptr failure;  // the first exception a worker threw
};

inline void worker_main(TeamState& state, const std::function<void(int)>& body, int worker,
                        std::atomic<bool>& stop) {
    std::exception_ptr failure;
    try {
        body(worker);
    } catch (...) {
        failure = std::current_exception();
        stop.store(true, std::memory_order_relaxed);
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    if (failure && !state.failure) state.failure = failure;
    if (--state.running == 0) state.finished.notify_all();
}

// The exception a Python signal handler raised, if one did. Only the main
// thread runs the handlers; elsewhere this finds nothing.
inline std::exception_ptr raised_by_signal_handler() {
    pybind11::gil_scoped_acquire interpreter;
    if (PyErr_CheckSignals() == 0) return nullptr;
    return std::make_exception_ptr(pybind11::error_already_set());
}

// Waits for the workers, running the signal handlers between waits. Returns
// what a handler raised, or the exiting error once the interpreter exits (the
// workers are then told to stop), or nothing once every worker has returned.
inline std::exception_ptr watch(TeamState& state, std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(state.mutex);
    while (!state.finished.wait_for(lock, kSignalCheckInterval,
                                    [&state] { return state.running == 0; })) {
        lock.unlock();
        std::exception_ptr raised =
            interpreter_exiting() ? std::make_exception_ptr(std::runtime_error(kExitingMessage))
                                  : raised_by_signal_handler();
        lock.lock();
        if (raised) {
            stop.store(true, std::memory_order_relaxed);
            return raised;
        }
    }
    return nullptr;
}

}  // namespace team_detail

// Runs body(worker) for worker = 0 .. workers-1, each on a thread of its own,
// and returns once all have returned. The caller has released the interpreter
// lock. When a signal handler raises (Ctrl-C: KeyboardInterrupt) or a worker
// throws, `stop` is set, every worker is joined and that exception propagates;
// the body must read `stop` often. A thread the system refuses to start is a
// std::runtime_error, once the workers already started have been stopped and
// joined.
inline void run_team(int workers, std::atomic<bool>& stop, const std::function<void(int)>& body) {
    team_detail::TeamState state;
    std::vector<std::thread> threads;
    std::exception_ptr outcome;
    try {
        threads.reserve(std::size_t(workers));
        for (int w = 0; w < workers; ++w) {
            std::lock_guard<std::mutex> lock(state.mutex);
            threads.emplace_back(team_detail::worker_main, std::ref(state), std::cref(body), w,
                                 std::ref(stop));
            ++state.running;  // under the lock: the new worker cannot finish before this
        }
    } catch (const std::system_error& e) {
        stop.store(true, std::memory_order_relaxed);
        outcome = std::make_exception_ptr(
            std::runtime_error(std::string("could not start a worker thread: ") + e.what()));
    } catch (...) {
        stop.store(true, std::memory_order_relaxed);
        outcome = std::current_exception();
    }
    if (!outcome) outcome = team_detail::watch(state, stop);
    for (std::thread& t : threads) t.join();
    if (!outcome) outcome = state.failure;
    if (outcome) std::rethrow_exception(outcome);
}

}  // namespace hk
