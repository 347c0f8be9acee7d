#include "vibtool/io/ReadFile.h"

#include "core/base/Posix.h"

namespace ostrel::vibtool {

std::string Words(base::Error const& error)
{
    return base::posix::SystemMessage(error.number);
}

base::Result<OpenedFile> OpenToRead(const std::string& path, Access access)
{
    auto opened = base::posix::OpenFile(path, O_RDONLY);
    if (!opened)
        return opened.GetError();
    auto const status = base::posix::StatusOf(opened->Get());
    if (!status)
        return status.GetError();
    if (S_ISDIR(status->st_mode))
        return base::Error { path + ": " + base::posix::SystemMessage(EISDIR), EISDIR };
    if (access == Access::Sequential)
        ::posix_fadvise(opened->Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return OpenedFile { std::move(*opened), static_cast<std::uint64_t>(status->st_size) };
}

base::Result<std::size_t> ReadAt(int fd, std::uint64_t offset, char* into, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        auto const got = base::posix::ReadSomeAt(fd, into + done, count - done, static_cast<off_t>(offset + done));
        if (!got)
            return got.GetError();
        if (*got == 0)
            break;
        done += *got;
    }
    return done;
}

}
