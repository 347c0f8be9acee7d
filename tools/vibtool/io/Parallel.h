#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// Work on several files at once, and its progress.
namespace ostrel::vibtool {

// Called now and then during long work: bytes done of the total.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// As many threads as there are processors, at most 4.
unsigned WorkerCount();

// Runs work(0) .. work(count - 1), on WorkerCount() threads at most; the
// calls for different indices are independent.
void ForEachInParallel(std::size_t count, std::function<void(std::size_t)> const& work);

// Sums up the progress of files read at the same time and tells it on one
// thread at a time.
class SharedProgress {
public:
    SharedProgress(Progress progress, std::uint64_t total);
    // A callback for one file's reading: bytes read of that file so far.
    Progress ForFile();
    void Done();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}
