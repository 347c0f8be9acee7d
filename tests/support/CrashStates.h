#pragma once

#include "core/base/SystemCallHook.h"
#include "support/FaultInjection.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// What a crash can leave of a folder: the core's file calls in it are
// recorded, then each prefix of them is played onto a model of the disk
// that keeps apart what is durable (synced) and what is not. At a crash,
// data not synced may be missing, cut anywhere or read as NUL bytes; a
// create, rename, link or removal not followed by a sync of the folder may
// not have happened. Every folder so built can be made for real and checked.
namespace ostrel::testing {

// One recorded call that changed the folder, or a mark of the test.
struct RecordedCall {
    base::SystemCall call { base::SystemCall::Open };
    // File names in the folder; for calls on a descriptor the name it had.
    std::string name;
    std::string target;
    int fd { -1 };
    int flags { 0 };
    std::string bytes;
    off_t length { 0 };
    // A mark: these lines are acknowledged as saved from here on.
    bool mark { false };
    std::vector<std::string> acknowledged;
};

// Records the calls that change files, from Start on.
class CallRecorder final : public base::SystemCallHook {
public:
    base::SystemCallVerdict Before(const base::SystemCallSite&) override { return {}; }

    void After(const base::SystemCallSite& site, long result) override
    {
        using base::SystemCall;
        if (result < 0)
            return;
        RecordedCall call;
        call.call = site.call;
        call.fd = site.fd;
        call.flags = site.flags;
        call.length = site.length;
        switch (site.call) {
        case SystemCall::Open:
        case SystemCall::Create:
            call.name = NameOf(site.path);
            call.fd = static_cast<int>(result);
            break;
        case SystemCall::Write:
            call.name = NameOfDescriptor(site.fd);
            call.bytes = std::string(site.bytes.substr(0, static_cast<std::size_t>(result)));
            break;
        case SystemCall::Truncate:
        case SystemCall::SyncFile:
        case SystemCall::SyncData:
            call.name = NameOfDescriptor(site.fd);
            break;
        case SystemCall::Rename:
        case SystemCall::Link:
            call.name = NameOf(site.path);
            call.target = NameOf(site.target);
            break;
        case SystemCall::Unlink:
            call.name = NameOf(site.path);
            break;
        case SystemCall::SyncFolder:
            break;
        default:
            return;
        }
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }

    // The test's mark: the lines are acknowledged as saved from here on.
    void Acknowledge(std::vector<std::string> lines)
    {
        std::lock_guard lock(m_mutex);
        RecordedCall mark;
        mark.mark = true;
        mark.acknowledged = std::move(lines);
        m_calls.push_back(std::move(mark));
    }

    std::vector<RecordedCall> Calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    static std::string NameOf(std::string_view path) { return std::filesystem::path(path).filename().string(); }
    static std::string NameOfDescriptor(int fd)
    {
        char target[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        return length > 0 ? NameOf(std::string_view(target, static_cast<std::size_t>(length))) : "";
    }

    mutable std::mutex m_mutex;
    std::vector<RecordedCall> m_calls;
};

// A folder of one level as a crash may leave it: name and bytes.
using FolderState = std::map<std::string, std::string>;

// The disk as the recorded calls left it, durable and not.
class DiskModel {
public:
    // A folder whose files are all on the disk.
    explicit DiskModel(const FolderState& start)
    {
        for (const auto& [name, bytes] : start) {
            m_names[name] = static_cast<int>(m_files.size());
            m_files.push_back({ bytes, bytes });
            // What a journal holds is acknowledged; what a measurement file
            // holds may be replaced on purpose by a save.
            if (IsJournalFileName(name))
                Acknowledge(bytes);
        }
        m_durableNames = m_names;
    }

    void Apply(const RecordedCall& call)
    {
        using base::SystemCall;
        if (call.mark) {
            m_acknowledged.insert(call.acknowledged.begin(), call.acknowledged.end());
            return;
        }
        switch (call.call) {
        case SystemCall::Open:
        case SystemCall::Create: {
            auto found = m_names.find(call.name);
            int file;
            if (found != m_names.end()) {
                file = found->second;
            } else {
                if (!(call.flags & O_CREAT))
                    return;
                file = static_cast<int>(m_files.size());
                m_files.push_back({});
                m_names[call.name] = file;
                m_pending.push_back({ Change::Create, "", call.name, file });
            }
            if (call.flags & O_TRUNC)
                m_files[file].current.clear();
            m_descriptors[call.fd] = { 0, (call.flags & O_APPEND) != 0 };
            break;
        }
        case SystemCall::Write: {
            File* file = Named(call.name);
            if (!file)
                return;
            auto found = m_descriptors.find(call.fd);
            const bool append = found == m_descriptors.end() || found->second.append;
            std::size_t& offset = m_descriptors[call.fd].offset;
            const std::size_t at = append ? file->current.size() : offset;
            if (file->current.size() < at + call.bytes.size())
                file->current.resize(at + call.bytes.size(), '\0');
            file->current.replace(at, call.bytes.size(), call.bytes);
            offset = at + call.bytes.size();
            break;
        }
        case SystemCall::Truncate:
            if (File* file = Named(call.name))
                file->current.resize(static_cast<std::size_t>(call.length), '\0');
            break;
        case SystemCall::SyncFile:
        case SystemCall::SyncData:
            if (File* file = Named(call.name)) {
                file->durable = file->current;
                if (IsJournalFileName(call.name))
                    Acknowledge(file->current);
            }
            break;
        case SystemCall::SyncFolder:
            m_durableNames = m_names;
            m_pending.clear();
            break;
        case SystemCall::Rename:
        case SystemCall::Link: {
            auto found = m_names.find(call.name);
            if (found == m_names.end())
                return;
            const int file = found->second;
            if (call.call == SystemCall::Rename)
                m_names.erase(found);
            m_names[call.target] = file;
            m_pending.push_back({ call.call == SystemCall::Rename ? Change::Rename : Change::Link, call.name, call.target, file });
            break;
        }
        case SystemCall::Unlink: {
            auto found = m_names.find(call.name);
            if (found == m_names.end())
                return;
            m_pending.push_back({ Change::Unlink, call.name, "", found->second });
            m_names.erase(found);
            break;
        }
        default:
            break;
        }
    }

    // Every folder a crash now may leave, each once.
    std::set<FolderState> CrashStates() const
    {
        std::set<FolderState> states;
        const std::size_t n = m_pending.size();
        std::vector<std::vector<bool>> choices;
        if (n <= 6) {
            for (unsigned bits = 0; bits < (1u << n); ++bits) {
                std::vector<bool> chosen(n);
                for (std::size_t i = 0; i < n; ++i)
                    chosen[i] = (bits >> i) & 1u;
                choices.push_back(chosen);
            }
        } else {
            for (std::size_t first = 0; first <= n; ++first) {
                std::vector<bool> chosen(n);
                for (std::size_t i = 0; i < first; ++i)
                    chosen[i] = true;
                choices.push_back(chosen);
            }
        }
        for (const auto& chosen : choices) {
            std::map<std::string, int> names = m_durableNames;
            for (std::size_t i = 0; i < n; ++i) {
                if (!chosen[i])
                    continue;
                const Change& change = m_pending[i];
                switch (change.kind) {
                case Change::Create:
                case Change::Link:
                    names[change.to] = change.file;
                    break;
                case Change::Rename:
                    if (auto from = names.find(change.from); from != names.end() && from->second == change.file)
                        names.erase(from);
                    names[change.to] = change.file;
                    break;
                case Change::Unlink:
                    if (auto from = names.find(change.from); from != names.end() && from->second == change.file)
                        names.erase(from);
                    break;
                }
            }
            // Each file not synced as it stands may be left in any of its
            // ways, independently of the others (all in one way when there
            // are too many to combine).
            std::vector<int> dirty;
            std::set<int> named;
            for (const auto& [name, file] : names)
                named.insert(file);
            for (const int file : named)
                if (m_files[file].current != m_files[file].durable)
                    dirty.push_back(file);
            std::size_t combinations = 1;
            for (std::size_t i = 0; i < dirty.size() && combinations <= 4096; ++i)
                combinations *= File::kWays;
            if (combinations > 4096) {
                for (int way = 0; way < File::kWays; ++way) {
                    FolderState state;
                    for (const auto& [name, file] : names)
                        state[name] = m_files[file].Way(way);
                    states.insert(std::move(state));
                }
                continue;
            }
            for (std::size_t combination = 0; combination < combinations; ++combination) {
                std::map<int, int> ways;
                std::size_t rest = combination;
                for (const int file : dirty) {
                    ways[file] = static_cast<int>(rest % File::kWays);
                    rest /= File::kWays;
                }
                FolderState state;
                for (const auto& [name, file] : names)
                    state[name] = ways.contains(file) ? m_files[file].Way(ways[file]) : m_files[file].current;
                states.insert(std::move(state));
            }
        }
        return states;
    }

    // The lines acknowledged as saved or journaled (synced) so far.
    const std::set<std::string>& Acknowledged() const { return m_acknowledged; }

private:
    struct File {
        std::string current;
        std::string durable;

        // The ways a crash may leave a file whose data is not all synced:
        // as last synced, as written, cut after its first unsynced byte, a
        // third of the way, halfway or before its last byte, with its
        // unsynced bytes all NUL (its length on the disk, its data not),
        // or from halfway on.
        static constexpr int kWays = 8;
        std::string Way(int way) const
        {
            std::size_t common = 0;
            while (common < current.size() && common < durable.size() && current[common] == durable[common])
                ++common;
            const std::size_t unsynced = current.size() - common;
            auto cut = [&](std::size_t keep) { return current.substr(0, common + std::min(keep, unsynced)); };
            auto nulFrom = [&](std::size_t from) {
                std::string nul = current;
                for (std::size_t i = common + std::min(from, unsynced); i < nul.size(); ++i)
                    nul[i] = '\0';
                return nul;
            };
            switch (way) {
            case 0: return durable;
            case 1: return current;
            case 2: return cut(1);
            case 3: return cut(unsynced / 3);
            case 4: return cut(unsynced / 2);
            case 5: return cut(unsynced > 0 ? unsynced - 1 : 0);
            case 6: return nulFrom(0);
            default: return nulFrom(unsynced / 2);
            }
        }
    };
    struct Change {
        enum Kind { Create, Rename, Link, Unlink } kind;
        std::string from;
        std::string to;
        int file;
    };
    struct Descriptor {
        std::size_t offset { 0 };
        bool append { false };
    };

    // The whole lines of bytes that hold no NUL byte.
    void Acknowledge(const std::string& bytes)
    {
        for (const std::string& line : WholeLines(bytes))
            if (line.find('\0') == std::string::npos)
                m_acknowledged.insert(line);
    }

    File* Named(const std::string& name)
    {
        auto found = m_names.find(name);
        return found == m_names.end() ? nullptr : &m_files[found->second];
    }

    std::vector<File> m_files;
    std::map<std::string, int> m_names;
    std::map<std::string, int> m_durableNames;
    std::vector<Change> m_pending;
    std::map<int, Descriptor> m_descriptors;
    std::set<std::string> m_acknowledged;
};

inline FolderState ReadFolderState(const std::filesystem::path& folder)
{
    FolderState state;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file())
            state[entry.path().filename().string()] = FileBytes(entry.path());
    return state;
}

inline void MakeFolderState(const std::filesystem::path& folder, const FolderState& state)
{
    for (const auto& [name, bytes] : state) {
        std::ofstream out(folder / name, std::ios::binary);
        out << bytes;
    }
}

}
