/*
 * Spreads numbered jobs over a few threads and adds up the progress they report. Workers draw
 * indices from a shared atomic counter, so a slow job holds up just its own thread. The callbacks
 * from ForFile share one State and keep it alive even after the SharedProgress is gone.
 */
#include "vibtool/io/Parallel.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::vibtool {

unsigned WorkerCount()
{
    // hardware_concurrency() may give 0 when the number is not known; the outer max makes that 1.
    return std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
}

void ForEachInParallel(std::size_t count, std::function<void(std::size_t)> const& work)
{
    std::size_t const threads = std::min<std::size_t>(WorkerCount(), count);
    std::atomic<std::size_t> next { 0 };
    auto const worker = [&] {
        for (std::size_t i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t)
        helpers.emplace_back(worker);
    worker();
    for (auto& helper : helpers)
        helper.join();
}

struct SharedProgress::State {
    Progress progress;
    std::uint64_t total { 0 };
    std::atomic<std::uint64_t> done { 0 };
    std::mutex telling;
};

SharedProgress::SharedProgress(Progress progress, std::uint64_t total)
    : m_state(std::make_shared<State>())
{
    m_state->progress = std::move(progress);
    m_state->total = total;
}

Progress SharedProgress::ForFile()
{
    if (!m_state->progress)
        return {};
    return [state = m_state, last = std::uint64_t { 0 }](std::uint64_t bytes, std::uint64_t) mutable {
        // bytes counts from the file's start, so just the growth is added: 100 and then 250 add
        // 100 and 150.
        std::uint64_t const done = state->done += bytes - last;
        last = bytes;
        // A thread that finds another one telling skips its turn instead of waiting.
        std::unique_lock lock(state->telling, std::try_to_lock);
        if (lock.owns_lock())
            state->progress(done, state->total);
    };
}

void SharedProgress::Done()
{
    if (m_state->progress)
        m_state->progress(m_state->total, m_state->total);
}

}
