#include "vibtool/io/ReadFile.h"

#include "core/base/Posix.h"

namespace ostrel::vibtool {

std::string Words(base::Error const& error)
{
    // An error of the program's own has no number and says it in words.
    return error.number != 0 ? base::posix::SystemMessage(error.number) : error.message;
}

base::Result<OpenedFile> OpenToRead(const std::string& path, Access access)
{
    // Opening a FIFO would wait for a writer: it opens at once, and is then
    // refused like any file that is not a plain file (a device such as
    // /dev/zero never ends).
    auto opened = base::posix::OpenFile(path, O_RDONLY | O_NONBLOCK);
    if (!opened)
        return opened.GetError();
    auto const status = base::posix::StatusOf(opened->Get());
    if (!status)
        return status.GetError();
    if (S_ISDIR(status->st_mode))
        return base::Error { path + ": " + base::posix::SystemMessage(EISDIR), EISDIR };
    if (!S_ISREG(status->st_mode))
        return base::Error { std::string(kNotAPlainFile), 0 };
    // Reads wait for the disk as usual.
    if (int const flags = ::fcntl(opened->Get(), F_GETFL); flags >= 0)
        ::fcntl(opened->Get(), F_SETFL, flags & ~O_NONBLOCK);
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

base::Result<std::string> ReadStart(std::string const& path, std::size_t limit, ReadUntil until)
{
    auto opened = base::posix::OpenFile(path, O_RDONLY);
    if (!opened)
        return opened.GetError();
    std::string text;
    char block[4096];
    while (text.size() < limit && (until == ReadUntil::Limit || text.find('\n') == std::string::npos)) {
        auto const read = base::posix::ReadSome(opened->Get(), block, sizeof block);
        if (!read)
            return read.GetError();
        if (*read == 0)
            break;
        text.append(block, *read);
    }
    return text;
}

}
