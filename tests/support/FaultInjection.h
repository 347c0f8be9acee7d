#pragma once

#include "core/base/SystemCallHook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Failing the core's file calls one at a time: the N-th call of a kind fails
// with a chosen error number (or writes only part of its bytes), for N = 1,
// 2, 3... until the operation runs through without reaching the N-th call.
// The files are then checked by reading them here, never with the
// program's loader.
namespace ostrel::testing {

using base::SystemCall;

inline const char* CallName(SystemCall call)
{
    switch (call) {
    case SystemCall::Open: return "open";
    case SystemCall::Create: return "create";
    case SystemCall::Read: return "read";
    case SystemCall::Write: return "write";
    case SystemCall::SyncFile: return "fsync";
    case SystemCall::SyncData: return "fdatasync";
    case SystemCall::SyncFolder: return "folder-sync";
    case SystemCall::Rename: return "rename";
    case SystemCall::Link: return "link";
    case SystemCall::Unlink: return "unlink";
    case SystemCall::Truncate: return "truncate";
    case SystemCall::Lock: return "lock";
    case SystemCall::Attributes: return "attributes";
    case SystemCall::Close: return "close";
    }
    return "?";
}

// A fault: the error number a call fails with, or a short write (0).
struct Fault {
    SystemCall call;
    int error;
};

inline std::string FaultName(const Fault& fault)
{
    return std::string(CallName(fault.call)) + "/" + (fault.error == 0 ? "short" : ::strerrorname_np(fault.error));
}

// The errors every kind of call is failed with, and the short write.
inline std::vector<Fault> FaultsOf(std::initializer_list<SystemCall> calls)
{
    std::vector<Fault> faults;
    for (const SystemCall call : calls) {
        for (const int error : { ENOSPC, EIO, EDQUOT, EINTR })
            faults.push_back({ call, error });
        if (call == SystemCall::Write)
            faults.push_back({ call, 0 });
    }
    return faults;
}

// Fails the n-th call of one kind made while armed.
class NthCallFails final : public base::SystemCallHook {
public:
    NthCallFails(Fault fault, int n)
        : m_fault(fault)
        , m_n(n)
    {
    }

    base::SystemCallVerdict Before(const base::SystemCallSite& site) override
    {
        std::lock_guard lock(m_mutex);
        ++m_calls[site.call];
        if (!m_armed || site.call != m_fault.call || ++m_seen != m_n)
            return {};
        m_fired = true;
        if (m_fault.error != 0)
            return { .error = m_fault.error };
        // Half of it, at least a byte; a single byte cannot come up short.
        if (site.bytes.size() < 2) {
            m_fired = false;
            --m_seen;
            return {};
        }
        return { .shortWrite = site.bytes.size() / 2 };
    }

    // Runs operation with the fault armed.
    template<typename Operation>
    void Armed(Operation&& operation)
    {
        SetArmed(true);
        operation();
        SetArmed(false);
    }
    bool Fired() const
    {
        std::lock_guard lock(m_mutex);
        return m_fired;
    }
    int Seen() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    // Calls of a kind made so far, armed or not.
    int Calls(SystemCall call) const
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_calls.find(call);
        return found == m_calls.end() ? 0 : found->second;
    }

private:
    void SetArmed(bool armed)
    {
        std::lock_guard lock(m_mutex);
        m_armed = armed;
    }

    const Fault m_fault;
    const int m_n;
    mutable std::mutex m_mutex;
    bool m_armed { false };
    int m_seen { 0 };
    std::map<SystemCall, int> m_calls;
    bool m_fired { false };
};

// Installs a hook for the life of the object.
class InstalledHook {
public:
    explicit InstalledHook(base::SystemCallHook& hook) { base::InstallSystemCallHook(&hook); }
    ~InstalledHook() { base::InstallSystemCallHook(nullptr); }
    InstalledHook(const InstalledHook&) = delete;
    InstalledHook& operator=(const InstalledHook&) = delete;
};

// The runs of this test in which a fault struck, told on stdout and as the
// test's property "FaultRuns" when it ends.
class FaultRunCount {
public:
    FaultRunCount() { Current() = this; }
    ~FaultRunCount()
    {
        Current() = nullptr;
        std::cout << "[ faults   ] " << m_runs << " runs, each with one call failing\n";
        ::testing::Test::RecordProperty("FaultRuns", m_runs);
    }
    FaultRunCount(const FaultRunCount&) = delete;
    FaultRunCount& operator=(const FaultRunCount&) = delete;

    static void Add(int runs)
    {
        if (Current())
            Current()->m_runs += runs;
    }

private:
    static FaultRunCount*& Current()
    {
        static FaultRunCount* current = nullptr;
        return current;
    }
    int m_runs { 0 };
};

// Runs run(fault, n) for n = 1, 2, 3... with the n-th call of the fault's
// kind failing while the run arms it, until a run ends without reaching
// it; at most limit runs. The number of runs in which the fault struck.
template<typename Run>
int ForEachNthCall(const Fault& fault, Run&& run, int limit = 400)
{
    for (int n = 1; n <= limit; ++n) {
        NthCallFails hook(fault, n);
        {
            InstalledHook installed(hook);
            SCOPED_TRACE(FaultName(fault) + " at call " + std::to_string(n));
            run(hook, n);
        }
        if (::testing::Test::HasFatalFailure() || !hook.Fired()) {
            const int struck = hook.Fired() ? n : n - 1;
            FaultRunCount::Add(struck);
            return struck;
        }
    }
    ADD_FAILURE() << FaultName(fault) << ": the operation still reaches call " << limit;
    return limit;
}

// The files of a folder as this test reads them.
struct FolderFiles {
    // Measurement files (".vib") and journals, by name.
    std::map<std::string, std::string> measurementFiles;
    std::map<std::string, std::string> journals;
    // Everything else (temporary files, cleaned copies).
    std::set<std::string> others;

    std::string Describe() const
    {
        std::string text;
        for (const auto& [name, bytes] : measurementFiles)
            text += name + " (" + std::to_string(bytes.size()) + " bytes) ";
        for (const auto& [name, bytes] : journals)
            text += name + " (journal, " + std::to_string(bytes.size()) + " bytes) ";
        for (const auto& name : others)
            text += name + " ";
        return text;
    }
};

inline std::string FileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool IsJournalFileName(const std::string& name)
{
    if (name == "ostrel-vibrations.journal")
        return true;
    const std::string prefix = "ostrel-vibrations-";
    const std::string suffix = ".journal";
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    const std::string number = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

inline FolderFiles ReadFolder(const std::filesystem::path& folder)
{
    FolderFiles files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file())
            files.others.insert(name);
        else if (name.ends_with(".vib") && !name.starts_with("."))
            files.measurementFiles[name] = FileBytes(entry.path());
        else if (IsJournalFileName(name))
            files.journals[name] = FileBytes(entry.path());
        else
            files.others.insert(name);
    }
    return files;
}

// The lines of bytes that CR LF ends; a last line without one is not among
// them.
inline std::vector<std::string> WholeLines(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(bytes.substr(start, end - start));
    return lines;
}

// The lines expected missing from every file of the folder, and those
// that show in some file but are none of the lines known.
struct ReadingsCheck {
    std::vector<std::string> missing;
    std::vector<std::string> unknown;
    std::vector<std::string> damaged;
};

// Checks that every one of lines is in a measurement file or a journal of
// folder, that the measurement files are whole, and that every line any
// of them holds is one of known (the readings, old and new).
inline ReadingsCheck CheckReadings(const FolderFiles& files, const std::vector<std::string>& lines, const std::set<std::string>& known)
{
    ReadingsCheck check;
    std::set<std::string> present;
    auto take = [&](const std::string& name, const std::string& bytes, bool mustBeWhole) {
        if (mustBeWhole && (bytes.find('\0') != std::string::npos || (!bytes.empty() && !bytes.ends_with("\r\n"))))
            check.damaged.push_back(name);
        for (const std::string& line : WholeLines(bytes)) {
            if (line.find('\0') != std::string::npos)
                continue;
            present.insert(line);
            if (mustBeWhole && !known.contains(line))
                check.unknown.push_back(name + ": " + line);
        }
    };
    for (const auto& [name, bytes] : files.measurementFiles)
        take(name, bytes, true);
    for (const auto& [name, bytes] : files.journals)
        take(name, bytes, false);
    for (const std::string& line : lines)
        if (!present.contains(line))
            check.missing.push_back(line);
    return check;
}

inline std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// n reading lines, numbered from first, different from those of other
// calls with another first.
inline std::vector<std::string> ReadingLines(int first, int n)
{
    std::vector<std::string> lines;
    for (int i = first; i < first + n; ++i)
        lines.push_back(std::to_string(100 + i % 900) + "  " + std::to_string(200 + i % 800) + "    14: " + std::to_string(i / 60 % 60)
            + ": " + std::to_string(i % 60) + "   " + std::to_string(i));
    return lines;
}

}
