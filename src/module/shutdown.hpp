// Calls still running in other Python threads when the interpreter exits.
//
// At exit Python joins its non-daemon threads, runs the atexit functions and
// then ends every daemon thread the moment it next takes the interpreter lock,
// by unwinding its stack. A call caught there would be torn down with its
// worker threads still running (std::terminate), or its workers would go on
// reading arrays of an interpreter that is gone. So each entry counts itself
// as running while it executes, and an atexit function stops every running
// call and waits, with the lock released, until all have returned to Python;
// calls made after that are refused. This is the one piece of state the
// module keeps between calls: two counters, per build.
#pragma once

#include <pthread.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace hk {

inline constexpr const char* kExitingMessage =
    "the interpreter is exiting: the call was stopped";

struct ShutdownState {
    std::atomic<int> running{0};     // entries between their first check and their return
    std::atomic<bool> exiting{false}; // set by the atexit function, never cleared but in a forked child
};

inline ShutdownState& shutdown_state() {
    static ShutdownState state;
    return state;
}

inline bool interpreter_exiting() {
    return shutdown_state().exiting.load(std::memory_order_relaxed);
}

// One entry call, from its start to its return; made and destroyed with the
// interpreter lock held.
class RunningCall {
public:
    RunningCall() {
        if (interpreter_exiting()) throw std::runtime_error(kExitingMessage);
        shutdown_state().running.fetch_add(1, std::memory_order_relaxed);
    }
    ~RunningCall() { shutdown_state().running.fetch_sub(1, std::memory_order_release); }
    RunningCall(const RunningCall&) = delete;
    RunningCall& operator=(const RunningCall&) = delete;
};

// The atexit function: running calls see `exiting` within a wake of their
// watcher, stop their workers and return; they need the lock to return, so it
// is released while they do.
inline void stop_running_calls() {
    ShutdownState& state = shutdown_state();
    state.exiting.store(true, std::memory_order_relaxed);
    while (state.running.load(std::memory_order_acquire) > 0) {
        pybind11::gil_scoped_release released;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A forked child has none of its parent's other threads, so none of their
// calls: it starts with no running call.
inline void forget_calls_in_child() {
    shutdown_state().running.store(0, std::memory_order_relaxed);
    shutdown_state().exiting.store(false, std::memory_order_relaxed);
}

inline void install_shutdown_hooks() {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, &forget_calls_in_child); });
    pybind11::module_::import("atexit").attr("register")(pybind11::cpp_function(&stop_running_calls));
}

}  // namespace hk
