/*
 * Publishes a device under a chosen path as a symlink and takes it away again at the end. Create
 * makes the folders, checks what is at the path and swaps the link in; the PortLink it returns
 * owns the name. An empty m_path marks an object that owns nothing, which is how a move hands over
 * the duty to remove the link.
 */
#include "PortLink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::vibsim {

namespace {

std::string Describe(const char* what, const std::string& path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Like mkdir -p, each new folder private to the user.
bool MakeFolders(const std::filesystem::path& folder, std::string& error)
{
    std::error_code ignored;
    // The empty path ends the recursion for relative paths: "a/b" goes to "a", then to "".
    if (folder.empty() || std::filesystem::is_directory(folder, ignored))
        return true;
    if (!MakeFolders(folder.parent_path(), error))
        return false;
    // EEXIST is no error, as another process may have made the folder since the check.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = Describe("cannot create", folder.string());
        return false;
    }
    return true;
}

}

std::optional<PortLink> PortLink::Create(const std::string& path, const std::string& target, std::string& error)
{
    if (!MakeFolders(std::filesystem::path(path).parent_path(), error))
        return {};

    struct stat status {};
    // lstat looks at the link itself, so an old link whose device is gone is still found.
    if (lstat(path.c_str(), &status) == 0) {
        if (!S_ISLNK(status.st_mode)) {
            error = path + " exists and is not a symlink";
            return {};
        }
        std::fprintf(stderr, "vibsim: replacing the old link %s\n", path.c_str());
    }
    // Made under a temporary name and renamed over the old one, so the name
    // never points anywhere half-made.
    const auto temporary = path + ".vibsim-" + std::to_string(getpid());
    // Clears a leftover of the same name, which would make symlink() fail; usually there is none.
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0) {
        error = Describe("cannot create", temporary);
        return {};
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        // The message is built before unlink(), which could change errno.
        error = Describe("cannot create", path);
        unlink(temporary.c_str());
        return {};
    }
    return PortLink(path, target);
}

PortLink::PortLink(std::string path, std::string target)
    : m_path(std::move(path))
    , m_target(std::move(target))
{
}

PortLink::PortLink(PortLink&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_target(std::move(other.m_target))
{
    // A moved-from string need not be empty, so it is cleared explicitly.
    other.m_path.clear();
}

PortLink::~PortLink()
{
    if (m_path.empty())
        return;
    // Leave it alone if another run has taken the name over meanwhile.
    char target[4096];
    // readlink() adds no terminating NUL, so the length it returns marks the end of the text.
    const auto length = readlink(m_path.c_str(), target, sizeof target - 1);
    if (length >= 0 && std::string(target, static_cast<std::size_t>(length)) == m_target)
        unlink(m_path.c_str());
}

}
