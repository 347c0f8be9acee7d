#include "core/acquisition/RuntimeFolder.h"

#include "core/base/Posix.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ostrel::acquisition {

namespace {

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Without the trailing slashes a path may be given with ("/tmp/").
std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A folder owned by uid that only its owner may enter.
bool IsPrivateFolder(const std::string& folder, uid_t uid)
{
    const auto status = base::posix::StatusOf(folder, base::posix::Links::Follow);
    if (!status || !S_ISDIR(status->st_mode))
        return false;
    return status->st_uid == uid && (status->st_mode & 07777) == 0700;
}

bool Usable(const std::string& folder, uid_t uid, CreateFolder create)
{
    if (create == CreateFolder::Yes) {
        // Only the folder itself, private to the user; never its parents.
        // A folder that cannot be made is not usable, as the check says.
        const auto status = base::posix::StatusOf(folder, base::posix::Links::DontFollow);
        if (!status && status.GetError().number == ENOENT)
            ::mkdir(folder.c_str(), 0700);
    }
    return IsPrivateFolder(folder, uid);
}

}

RuntimeEnvironment CurrentRuntimeEnvironment()
{
    RuntimeEnvironment environment;
    environment.xdgRuntimeDir = Variable("XDG_RUNTIME_DIR");
    environment.tempDir = Variable("TMPDIR");
    environment.uid = ::geteuid();
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(environment.uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        environment.userName = found->pw_name;
    return environment;
}

std::string RuntimeFolder(const RuntimeEnvironment& environment, CreateFolder create)
{
    if (!environment.xdgRuntimeDir.empty()) {
        // Taken as given, trailing slash and all, as Qt does.
        if (Usable(environment.xdgRuntimeDir, environment.uid, create))
            return environment.xdgRuntimeDir;
    }
    const std::string temp = environment.tempDir.empty() ? "/tmp" : WithoutTrailingSlashes(environment.tempDir);
    // A user missing from the password database gets "runtime-", as in Qt.
    const std::string folder = temp + "/runtime-" + environment.userName;
    if (Usable(folder, environment.uid, create))
        return folder;
    return {};
}

std::string RuntimeFolder(CreateFolder create)
{
    return RuntimeFolder(CurrentRuntimeEnvironment(), create);
}

}
