/*
 * Walks log files line by line and gives their readings one at a time with a full local moment,
 * though a reading carries just a time of day. FilesSource goes through a fixed list in order;
 * JournalSource follows the recorder's journal and, when that is emptied or renamed, finds the
 * same content again by its first bytes and last reading. Seek or SeekStart sets the place, Take
 * moves past one reading, and Here tells the place in the form Seek accepts. Both read through
 * BlockLines, whose lines point into its buffer, so a line must be used before the next is asked
 * for.
 */
#include "vibtool/commands/PublishSource.h"

#include "core/base/Posix.h"
#include "core/files/FileNames.h"
#include "vibtool/io/ReadFile.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace ostrel::vibtool {

namespace posix = base::posix;

namespace {

// Rounds down for moments before day 0 too: -1 gives day -1, so that TimeOf gives 86,399 and not a
// negative time.
std::int64_t FloorDay(Moment moment)
{
    std::int64_t day = moment / kSecondsPerDay;
    if (day * kSecondsPerDay > moment)
        --day;
    return day;
}

std::int32_t TimeOf(Moment moment)
{
    return static_cast<std::int32_t>(moment - FloorDay(moment) * kSecondsPerDay);
}

std::string MomentText(Moment moment)
{
    return FormatDate(FloorDay(moment)) + " " + FormatTime(TimeOf(moment));
}

// "V_14_0.vib": an hourly file's name.
bool IsHourlyFileName(std::string_view name)
{
    if (!name.starts_with("V_") || !name.ends_with(".vib"))
        return false;
    // The 6 is "V_" and ".vib", which cannot overlap, so the length cannot wrap: "V_14_0.vib"
    // leaves "14_0", and "V_.vib" leaves nothing and fails for want of an underscore. Only the
    // form counts, not the range of the digits.
    std::string_view middle = name.substr(2, name.size() - 6);
    std::size_t const underscore = middle.find('_');
    if (underscore == std::string_view::npos)
        return false;
    auto const number = [](std::string_view digits) {
        return !digits.empty() && digits.size() <= 2 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return number(middle.substr(0, underscore)) && number(middle.substr(underscore + 1));
}

// The bytes at a file's start looked at for its first reading.
constexpr std::size_t kHeadBytes = 8192;

// A journal that held this much at a look this recent cannot have been
// emptied and written anew past it since (the recorder writes some 36 KB a
// second at the instrument's fastest).
constexpr std::uint64_t kTrustedBytes = 256 * 1024;
// At 36 KB a second, writing 256 KB anew takes about seven seconds, so within one second of such a
// look the journal cannot have been refilled past its old length.
constexpr std::int64_t kTrustedMilliseconds = 1000;

// A steady clock, so that setting the system's time neither holds back the next look nor makes an
// old one seem recent.
std::int64_t SteadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Up to count bytes from the start of a file.
std::string ReadHead(int fd, std::size_t count)
{
    std::string bytes(count, '\0');
    std::size_t got = 0;
    // A read may give fewer bytes than asked, so this goes on until the end or an error. The two
    // are not told apart: callers judge by the length they get.
    while (got < count) {
        auto const read = posix::ReadSomeAt(fd, bytes.data() + got, count - got, static_cast<off_t>(got));
        if (!read || *read == 0)
            break;
        got += *read;
    }
    bytes.resize(got);
    return bytes;
}

// Whether a file's first bytes hold a content's prefix once the lines
// that are no readings (typed into the log, never in the journal) are left
// out; or, for a typed line that reads as a reading, once every reading
// is left out whose running number does not follow the one before (the
// recorder numbers a journal's readings one after the other). Looks at most
// this far into the file, as it may look into every file of the folder.
constexpr std::size_t kTypedHeadLook = 16 * 1024;

bool HoldsAmongOtherLines(int fd, Prefix const& prefix)
{
    // An empty prefix names no content, so it must not match a file.
    if (prefix.length == 0)
        return false;
    std::string const head = ReadHead(fd, kTypedHeadLook);
    // The first pass handles readings 7 and 8 with a typed note between: the note is left out and
    // 7, 8 are hashed. The second handles 7, a typed copy of 7, then 8: the copy is dropped
    // because 7 does not follow 7. The first reading found is taken in both passes, as there is
    // none before it to compare.
    for (bool const numbered : { false, true }) {
        std::string readings;
        std::optional<std::int64_t> number;
        std::size_t start = 0;
        while (readings.size() < prefix.length) {
            std::size_t const lf = head.find('\n', start);
            if (lf == std::string::npos)
                break;
            std::string_view line(head.data() + start, lf - start);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            auto const reading = files::ParseLogLine(line);
            if (reading && (!numbered || !number || reading->number == *number + 1)) {
                // The line goes in with its CR and LF, since the hash covers raw bytes. The last
                // line may run past the prefix's length and is cut before hashing.
                readings.append(head, start, lf + 1 - start);
                number = reading->number;
            }
            start = lf + 1;
        }
        if (readings.size() >= prefix.length && HashBytes(std::string_view(readings).substr(0, prefix.length)) == prefix.hash)
            return true;
    }
    return false;
}

bool SameReading(files::Reading const& a, files::Reading const& b)
{
    return a.number == b.number && a.timeOfDay == b.timeOfDay && a.x == b.x && a.y == b.y;
}

// The reading of the whole line that ends at offset, if it is one.
std::optional<files::Reading> ReadingEndingAt(int fd, std::uint64_t offset)
{
    constexpr std::uint64_t kLook = 256;
    std::uint64_t const look = std::min(offset, kLook);
    std::string bytes(static_cast<std::size_t>(look), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        auto const read = posix::ReadSomeAt(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset - look + got));
        if (!read || *read == 0)
            return std::nullopt;
        got += *read;
    }
    // An offset that falls within a line, as it may once lines were added before it, has no break
    // just before it and is no match.
    if (bytes.empty() || bytes.back() != '\n')
        return std::nullopt;
    std::string_view line(bytes.data(), bytes.size() - 1);
    std::size_t const before = line.rfind('\n');
    // With no earlier break in sight, the line starts at byte 0 only if the look reached back that
    // far. Otherwise its beginning is cut off, and a cut line could still parse as a different
    // reading.
    if (before == std::string_view::npos && look < offset)
        return std::nullopt;
    if (before != std::string_view::npos)
        line.remove_prefix(before + 1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return files::ParseLogLine(line);
}

// A place in a content right after a reading, and the readings up to it.
struct Landing {
    std::uint64_t offset { 0 };
    std::uint64_t count { 0 };
    files::Reading last;
};

// How far past a landing its reading's copies are looked for.
constexpr std::uint64_t kCopiesLook = 64 * 1024;

// Past the copies of the landing's reading that follow it with no other
// reading between: the journal's readings never repeat one (their running
// numbers go up), so such a line is one typed into the log, a copy the
// user made of it, and the reading itself may be the later of the two.
void PastCopies(int fd, Landing& landing)
{
    BlockLines lines;
    lines.Reset(fd, landing.offset);
    std::uint64_t end = 0;
    // Lines that are no readings are skipped without moving the landing. It advances only onto a
    // copy, and its count grows by one with each.
    while (auto const line = lines.Next(end)) {
        if (end - landing.offset > kCopiesLook)
            return;
        auto const reading = files::ParseLogLine(*line);
        if (!reading)
            continue;
        if (!SameReading(*reading, landing.last))
            return;
        landing.offset = end;
        ++landing.count;
    }
}

// Where the last reading a position took lies in a content: at the
// position's offset when nothing came between (the content it was taken
// in), else further on, after lines added before it. Lines typed among the
// readings only ever add bytes and readings before it, so it is the first
// line of that reading that ends at or past the offset with at least as
// many readings up to it as the position took; a typed copy of it sooner
// than that is passed over. A cursor without its readings is checked only
// by the time of day of its last reading.
std::optional<Landing> FindTaken(int fd, StreamPosition const& position)
{
    std::optional<Landing> landing;
    // The cheap case first: where nothing was added before the reading, one small read finds it
    // without a walk from the start.
    if (auto const ending = ReadingEndingAt(fd, position.offset)) {
        bool const same = position.taken ? SameReading(*ending, { position.taken->x, position.taken->y, position.taken->timeOfDay, position.taken->number })
                                         : position.stamp.started && ending->timeOfDay == TimeOf(position.stamp.moment);
        if (same)
            landing = Landing { position.offset, position.taken ? position.taken->count : 0, *ending };
    }
    if (!landing && position.taken) {
        files::Reading const wanted { position.taken->x, position.taken->y, position.taken->timeOfDay, position.taken->number };
        BlockLines lines;
        lines.Reset(fd, 0);
        std::uint64_t count = 0;
        std::uint64_t end = 0;
        while (auto const line = lines.Next(end)) {
            auto const reading = files::ParseLogLine(*line);
            if (!reading)
                continue;
            ++count;
            // Say five readings were taken up to offset 200 and a 20-byte note was then typed
            // before them. The fifth now ends at 220: 220 is past 200 and the count is 5, so the
            // landing is 220. A copy typed earlier, say as the second reading, fails one or both
            // tests.
            if (end >= position.offset && count >= position.taken->count && SameReading(*reading, wanted)) {
                landing = Landing { end, count, *reading };
                break;
            }
        }
    }
    if (landing)
        PastCopies(fd, *landing);
    return landing;
}

}

// m_start is the file offset of the buffer's first byte, so m_start + m_position is that of the
// next unread byte; Fill and Next keep to this. The buffer's memory and the read counter are kept,
// and the known end is lifted, so reading goes on to the file's real end until KnownEnd sets
// another.
void BlockLines::Reset(int fd, std::uint64_t offset)
{
    m_fd = fd;
    m_size = 0;
    m_start = offset;
    m_position = 0;
    m_lastRaw = {};
    m_knownEnd = std::numeric_limits<std::uint64_t>::max();
    m_atEnd = false;
    m_error.reset();
}

// False means no new bytes, either at the end or after an error, which m_error tells apart. Moving
// or enlarging the buffer makes lines given out earlier, and the last raw line, invalid.
bool BlockLines::Fill()
{
    if (ReadToKnownEnd()) {
        m_atEnd = true;
        return false;
    }
    // The unread bytes move to the front and m_start grows by the same amount: with m_start 1,000
    // and m_position 300, the next unread byte is 1,300 both before and after.
    if (m_position > 0) {
        std::memmove(m_buffer.get(), m_buffer.get() + m_position, m_size - m_position);
        m_size -= m_position;
        m_start += m_position;
        m_position = 0;
    }
    if (m_capacity < m_size + kBlock) {
        std::size_t const capacity = m_size + kBlock;
        auto larger = std::make_unique_for_overwrite<char[]>(capacity);
        if (m_size > 0)
            std::memcpy(larger.get(), m_buffer.get(), m_size);
        m_buffer = std::move(larger);
        m_capacity = capacity;
    }
    auto const got = posix::ReadSomeAt(m_fd, m_buffer.get() + m_size, kBlock, static_cast<off_t>(m_start + m_size));
    ++m_reads;
    if (!got) {
        m_error = posix::SystemMessage(got.GetError().number);
        return false;
    }
    m_error.reset();
    m_size += *got;
    m_atEnd = *got < kBlock;
    return *got > 0;
}

std::optional<std::string_view> BlockLines::Next(std::uint64_t& lineEnd)
{
    while (true) {
        char const* const data = m_buffer.get();
        std::size_t const left = m_size - m_position;
        auto const* const lf = left > 0 ? static_cast<char const*>(std::memchr(data + m_position, '\n', left)) : nullptr;
        if (lf) {
            std::size_t const at = static_cast<std::size_t>(lf - data);
            std::string_view line(data + m_position, at - m_position);
            // The raw line keeps its CR and LF, which the journal's prefix needs, while the line
            // returned drops them. lineEnd lies after the break, so an offset saved from it starts
            // on a new line.
            m_lastRaw = std::string_view(data + m_position, at + 1 - m_position);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            m_position = at + 1;
            lineEnd = m_start + m_position;
            return line.substr(0, kLongestLine);
        }
        if (left > kLongestLine) {
            // No break within a line's longest: not a log line; its piece goes.
            std::string_view const piece(data + m_position, kLongestLine);
            m_lastRaw = piece;
            m_position += kLongestLine;
            lineEnd = m_start + m_position;
            return piece;
        }
        if (!Fill())
            return std::nullopt;
    }
}

std::string_view BlockLines::Rest(std::uint64_t& end)
{
    // Reads on until the file ends or the piece is longer than a line may be. This suits a file
    // that grows no more; on a growing one it would give out half a line as if it were whole.
    while (Fill()) {
        if (m_size - m_position > kLongestLine)
            break;
    }
    std::string_view rest(m_buffer.get() + m_position, std::min(m_size - m_position, kLongestLine));
    m_position += rest.size();
    end = m_start + m_position;
    return rest;
}

// Gives nothing when the file is shorter than asked. A cursor's prefix of 1,024 bytes thus cannot
// match a file of 300, and callers need no length check of their own.
std::optional<Prefix> ReadPrefix(int fd, std::uint64_t end)
{
    std::size_t const count = static_cast<std::size_t>(std::min(end, kPrefixBytes));
    std::string const bytes = ReadHead(fd, count);
    if (bytes.size() != count)
        return std::nullopt;
    return PrefixOf(bytes);
}

// The files given.

FilesSource::FilesSource(std::vector<InputFile> files)
    : m_files(std::move(files))
{
}

// On failure the file is left closed, m_index stays as it was, and m_failure is set, which makes
// Take give End.
bool FilesSource::Open(std::size_t index)
{
    m_fd.Reset();
    auto opened = OpenToRead(m_files[index].path, Access::Sequential);
    if (!opened) {
        m_failure = m_files[index].path + ": " + Words(opened.GetError());
        return false;
    }
    m_fd = std::move(opened->fd);
    m_files[index].size = opened->size;
    auto const prefix = ReadPrefix(m_fd.Get(), opened->size);
    if (!prefix) {
        m_failure = m_files[index].path + ": cannot read its start";
        m_fd.Reset();
        return false;
    }
    m_prefix = *prefix;
    m_index = index;
    m_offset = 0;
    m_lines.Reset(m_fd.Get(), 0);
    m_atFileStart = true;
    return true;
}

// Leaves the file closed. Take opens it when it gets there, so a failure to open is told at that
// point.
void FilesSource::SeekStart()
{
    m_fd.Reset();
    m_index = 0;
    m_offset = 0;
    m_last = {};
    m_atFileStart = true;
}

std::optional<std::string> FilesSource::Seek(StreamPosition const& position)
{
    auto const restart = [&](std::string why) {
        SeekStart();
        return why + "; publishing again from the start of " + (m_files.empty() ? std::string("the files") : m_files[0].path);
    };
    if (position.file > m_files.size() || (position.file == m_files.size() && position.offset > 0))
        return restart("the cursor points past the files given");
    // The place Here gives after the last file: every file is read, so Take gives End at once.
    if (position.file == m_files.size()) {
        m_fd.Reset();
        m_index = m_files.size();
        m_offset = 0;
        m_last = position.stamp;
        return std::nullopt;
    }
    if (!Open(position.file)) {
        // Told when Take comes to it.
        return std::nullopt;
    }
    std::string const& path = m_files[m_index].path;
    if (position.offset > m_files[m_index].size)
        return restart("the cursor points past the end of " + path);
    // Only as many bytes as the cursor's prefix has are compared, so a file that held 600 bytes
    // then and has grown since still matches. A place between two files has no prefix and is not
    // checked.
    auto const prefix = ReadPrefix(m_fd.Get(), position.prefix.length);
    if (position.prefix.length > 0 && (!prefix || !(*prefix == position.prefix)))
        return restart("the cursor does not match " + path + " any more");
    m_offset = position.offset;
    m_lines.Reset(m_fd.Get(), m_offset);
    m_last = position.stamp;
    // Before a file's first reading the day will come from its firstDay; past it, the day has to
    // come from the last moment, as the lines themselves carry none.
    m_atFileStart = m_offset == 0 || !m_last.started;
    if (!m_atFileStart)
        m_day = FloorDay(m_last.moment);
    return std::nullopt;
}

ReadingSource::Took FilesSource::Take(StreamReading& taken)
{
    while (true) {
        if (m_failure || m_index >= m_files.size())
            return Took::End;
        if (!m_fd && !Open(m_index))
            return Took::End;
        std::uint64_t end = 0;
        auto line = m_lines.Next(end);
        if (!line) {
            // Next gives nothing both at the end and on an error. The error has to be asked for
            // first, or a failed read would pass for the end and the rest of the file would be
            // skipped.
            if (m_lines.Error()) {
                m_failure = m_files[m_index].path + ": " + *m_lines.Error();
                return Took::End;
            }
            // A last line without its break is still the file's.
            std::string_view const rest = m_lines.Rest(end);
            if (rest.empty()) {
                m_fd.Reset();
                ++m_index;
                m_offset = 0;
                continue;
            }
            line = rest;
        }
        m_offset = end;
        auto const reading = files::ParseLogLine(*line);
        if (!reading)
            continue;
        // The first reading takes the file's own first day, whatever the file before it ended on.
        // Later ones count up from there: after 23:59:59 on day 5, a reading at 00:00:00 falls on
        // day 6 once IsNewDay says so.
        if (m_atFileStart) {
            m_day = m_files[m_index].firstDay;
            m_atFileStart = false;
        } else if (m_last.started && IsNewDay(TimeOf(m_last.moment), reading->timeOfDay)) {
            ++m_day;
        }
        taken.reading = *reading;
        taken.moment = MomentOf(m_day, reading->timeOfDay);
        // A source dates readings but does not count them within a second: the slot is 0 here, and
        // Stamper does the counting.
        m_last = { true, taken.moment, 0 };
        return Took::Reading;
    }
}

StreamPosition FilesSource::Here() const
{
    // With no file open there are no bytes to name the content by, so the place is the start of
    // file m_index. After the last file the index equals the number of files, which Seek takes as
    // the end.
    if (m_index >= m_files.size() || !m_fd)
        return { m_index, {}, 0, m_last, {} };
    return { m_index, m_prefix, m_offset, m_last, {} };
}

std::uint64_t FilesSource::BytesLeft()
{
    std::uint64_t left = 0;
    for (std::size_t i = m_index; i < m_files.size(); ++i)
        left += m_files[i].size;
    // The sum counts the current file whole, so the part read comes off. The min keeps the
    // unsigned result from wrapping if the file has grown past the size noted for it.
    return left - std::min(left, m_offset);
}

// The journal followed.

JournalSource::JournalSource(std::string folder, std::string journalName, std::function<Moment()> now)
    : m_folder(std::move(folder))
    , m_journalPath(files::PathIn(m_folder, journalName))
    , m_now(std::move(now))
{
}

// Device and inode identify the file whatever it is called later. A content is live only if it was
// opened by the journal's path and is still found there, as a rename may come between the two
// steps.
std::optional<JournalSource::Content> JournalSource::OpenContent(std::string const& path)
{
    auto opened = posix::OpenFile(path, O_RDONLY);
    if (!opened)
        return std::nullopt;
    auto const status = posix::StatusOf(opened->Get());
    if (!status || !S_ISREG(status->st_mode))
        return std::nullopt;
    Content content;
    content.fd = std::move(*opened);
    content.path = path;
    content.live = path == m_journalPath && posix::IsAtPath(content.fd.Get(), m_journalPath);
    content.device = status->st_dev;
    content.inode = status->st_ino;
    return content;
}

// The content left is kept open in m_behind, because a journal that was removed can be reached
// only through its descriptor; beyond four the oldest goes. The count, the last reading and the
// start flag are set afresh here, so callers that know better values must set them afterwards.
void JournalSource::Enter(Content content, std::uint64_t offset)
{
    if (m_content) {
        m_behind.push_back(std::move(*m_content));
        if (m_behind.size() > 4)
            m_behind.pop_front();
    }
    m_content = std::move(content);
    m_offset = offset;
    m_lines.Reset(m_content->fd.Get(), offset);
    // The next read makes the counter differ from this, so Take checks a live journal's first
    // block before using a line of it.
    m_verifiedReads = m_lines.Reads();
    m_verifyReads = true;
    m_looked = false;
    m_seenSize = 0;
    m_seenMs = 0;
    m_atContentStart = offset == 0;
    m_takenCount = 0;
    m_lastTaken = {};
    // The prefix covers no more than the bytes already read: at offset 300 it is 300 bytes long,
    // and Take lets it grow up to 1,024. A length of 0 stands for nothing read yet.
    m_content->head = ReadHead(m_content->fd.Get(), static_cast<std::size_t>(std::min(offset, kPrefixBytes)));
    m_content->prefix = PrefixOf(m_content->head);
    if (offset == 0)
        m_content->prefix = {};
}

// When the last reading is not found, the content is entered at its start and a note comes back.
// The caller must then clear m_last, as Seek and Relocate do, or the old moment would be carried
// into a file read from its beginning.
std::optional<std::string> JournalSource::Land(Content content, StreamPosition const& position)
{
    // Nothing to look for: the content's start, or no reading taken from it.
    bool const trusted = position.offset == 0 || (position.taken ? position.taken->count == 0 : !position.stamp.started);
    std::optional<Landing> const landing = trusted ? std::nullopt : FindTaken(content.fd.Get(), position);
    if (!trusted && !landing) {
        std::string const path = content.path;
        Enter(std::move(content), 0);
        std::vector<std::string> known;
        if (position.stamp.started)
            known.push_back(MomentText(position.stamp.moment));
        if (position.taken)
            known.push_back("number " + std::to_string(position.taken->number));
        std::string reading = "the last reading published";
        for (std::size_t i = 0; i < known.size(); ++i)
            reading += (i == 0 ? " (" : ", ") + known[i] + (i + 1 == known.size() ? ")" : "");
        return reading + " is not in " + path + " as it was (changed in the log?); publishing that file again from its start";
    }
    Enter(std::move(content), landing ? landing->offset : position.offset);
    // Must follow Enter, which clears both. The landing's count includes copies passed over, so it
    // may be higher than the position's.
    if (landing) {
        m_takenCount = landing->count;
        m_lastTaken = landing->last;
    }
    return std::nullopt;
}

std::vector<JournalSource::Candidate> JournalSource::Candidates() const
{
    std::vector<Candidate> candidates;
    std::error_code error;
    std::filesystem::directory_iterator entries(m_folder.empty() ? std::filesystem::path(".") : std::filesystem::path(m_folder), error);
    if (!error) {
        for (auto const& entry : entries) {
            std::string const name = entry.path().filename().string();
            if (IsHourlyFileName(name) || files::ParseRecoveredFileName(name))
                candidates.push_back({ files::PathIn(m_folder, name), false });
        }
    }
    // Directory order is arbitrary, so sorting makes the choice between equal files repeatable.
    // The journal goes last, where MoveOn's strict comparison lets a file win a tie. If the folder
    // cannot be listed, the journal is the only candidate.
    std::sort(candidates.begin(), candidates.end(), [](auto const& a, auto const& b) { return a.path < b.path; });
    candidates.push_back({ m_journalPath, true });
    return candidates;
}

std::optional<JournalSource::Content> JournalSource::Locate(Prefix const& prefix)
{
    // A file the journal's lines went to may hold lines typed into the log
    // among them; the journal never does.
    auto const holds = [&](int fd, bool typedLines) {
        auto const found = ReadPrefix(fd, prefix.length);
        return (found && *found == prefix) || (typedLines && HoldsAmongOtherLines(fd, prefix));
    };
    // The content in hand is tried first, by opening its path again. Device and inode must agree,
    // as another file may have taken that name since.
    if (m_content && holds(m_content->fd.Get(), !m_content->live) && (!m_content->live || LiveStillHolds())) {
        auto reopened = OpenContent(m_content->path);
        // The same file again, through a descriptor of its own.
        if (reopened && reopened->inode == m_content->inode && reopened->device == m_content->device) {
            reopened->prefix = prefix;
            return reopened;
        }
    }
    // The journal first: it may hold more than a file written from it.
    auto candidates = Candidates();
    // Rotating from the back moves the last entry to the front: a, b, journal becomes journal, a,
    // b.
    std::rotate(candidates.rbegin(), candidates.rbegin() + 1, candidates.rend());
    // The exact start is looked for in all candidates before the looser test is tried on any, so a
    // file with the very same bytes wins over one that has typed lines among them.
    for (bool const typedLines : { false, true }) {
        for (auto const& candidate : candidates) {
            if (typedLines && candidate.journal)
                continue;
            auto content = OpenContent(candidate.path);
            if (content && holds(content->fd.Get(), typedLines)) {
                content->prefix = prefix;
                return content;
            }
        }
    }
    // A journal removed or renamed while it was read.
    for (auto& behind : m_behind) {
        if (holds(behind.fd.Get(), false)) {
            // Opening through /proc works even if the file has no name left, and gives a
            // descriptor of its own. The old one stays in m_behind for a later search.
            auto duplicated = posix::OpenFile("/proc/self/fd/" + std::to_string(behind.fd.Get()), O_RDONLY);
            if (!duplicated)
                continue;
            Content content;
            content.fd = std::move(*duplicated);
            content.path = behind.path;
            content.device = behind.device;
            content.inode = behind.inode;
            content.prefix = prefix;
            return content;
        }
    }
    return std::nullopt;
}

std::optional<std::string> JournalSource::Seek(StreamPosition const& position)
{
    // Going back may lead to contents that were finished before, so they must no longer count as
    // done.
    m_done.clear();
    m_doneFiles.clear();
    m_startAtJournal = false;
    if (position.prefix.length == 0) {
        if (!position.stamp.started) {
            SeekStart();
            return std::nullopt;
        }
        // Between two contents: the next one after the moment reached.
        if (m_content) {
            m_behind.push_back(std::move(*m_content));
            m_content.reset();
        }
        // m_last makes MoveOn pass over files that begin before the moment reached, and a next
        // look of 0 lets it search at once.
        m_last = position.stamp;
        m_nextLook = 0;
        return std::nullopt;
    }
    auto found = Locate(position.prefix);
    if (!found) {
        if (m_content) {
            m_behind.push_back(std::move(*m_content));
            m_content.reset();
        }
        m_last = position.stamp;
        m_nextLook = 0;
        return "the readings after " + MomentText(position.stamp.moment) + " are in no file of "
            + (m_folder.empty() ? std::string(".") : m_folder) + " (saved elsewhere?); going on with the readings after them";
    }
    auto const status = posix::StatusOf(found->fd.Get());
    std::uint64_t const size = status ? static_cast<std::uint64_t>(status->st_size) : 0;
    std::string const path = found->path;
    if (position.offset > size) {
        Enter(std::move(*found), 0);
        m_last = {};
        return "the cursor points past the end of " + path + "; publishing again from its start";
    }
    // Comes before m_last is set: on a note the file is read again from its start and must be
    // dated as if nothing had been taken.
    if (auto note = Land(std::move(*found), position)) {
        m_last = {};
        return note;
    }
    m_last = position.stamp;
    // Once a reading was taken, the day goes on from its moment and the next reading is dated by
    // the step in time of day. Without one, Take has yet to find the first day.
    m_atContentStart = !m_last.started;
    if (m_last.started)
        m_day = FloorDay(m_last.moment);
    return std::nullopt;
}

void JournalSource::SeekStart()
{
    m_done.clear();
    m_doneFiles.clear();
    if (m_content) {
        m_behind.push_back(std::move(*m_content));
        m_content.reset();
    }
    m_last = {};
    // MoveOn then waits for the journal itself and enters it at its first byte, rather than
    // choosing the earliest file in the folder.
    m_startAtJournal = true;
    m_nextLook = 0;
}

// A journal emptied and rewritten in place keeps its inode, so its bytes have to show the change.
// One now shorter than the prefix fails as well. With nothing read yet there is nothing to
// compare.
bool JournalSource::LiveStillHolds()
{
    if (m_content->prefix.length == 0)
        return true;
    auto const prefix = ReadPrefix(m_content->fd.Get(), m_content->prefix.length);
    return prefix && *prefix == m_content->prefix;
}

void JournalSource::Finished()
{
    // The prefix keeps MoveOn from giving the same lines a second time from an hourly file that
    // starts with them.
    if (m_content->prefix.length > 0) {
        m_done.push_back(m_content->prefix);
        if (m_done.size() > 64)
            m_done.pop_front();
    }
    // A file with typed lines near its start may match no known prefix, so its identity is kept as
    // well. The file at the journal's path is left out, as it may be emptied and hold new readings
    // under the same inode.
    if (!m_content->live && !posix::IsAtPath(m_content->fd.Get(), m_journalPath)) {
        m_doneFiles.emplace_back(m_content->device, m_content->inode);
        if (m_doneFiles.size() > 64)
            m_doneFiles.pop_front();
    }
    m_behind.push_back(std::move(*m_content));
    if (m_behind.size() > 4)
        m_behind.pop_front();
    m_content.reset();
    m_nextLook = 0;
}

// For a journal that no longer holds what was read from it. Its lines are looked for in another
// file, and reading goes on there after the last reading taken. If no file has them, the content
// is finished and MoveOn chooses the next, which may be this same journal with its new lines.
void JournalSource::Relocate()
{
    Prefix const prefix = m_content->prefix;
    std::uint64_t const offset = m_offset;
    m_content->live = false;
    if (prefix.length > 0) {
        // Not the emptied journal itself, which may hold new readings.
        auto const device = m_content->device;
        auto const inode = m_content->inode;
        auto found = Locate(prefix);
        if (found && !(found->device == device && found->inode == inode)) {
            found->live = false;
            // Must be taken before Land, whose Enter resets the offset, the count and the last
            // reading that Here puts together. The head is moved out for the same reason.
            StreamPosition const here = Here();
            bool const atStart = m_atContentStart;
            std::string head = std::move(m_content->head);
            if (auto note = Land(std::move(*found), here)) {
                m_notes.push_back(std::move(*note));
                m_last = {};
                return;
            }
            if (m_offset == offset) {
                // The bytes taken, not those of the file read again; with
                // lines typed before them, the file's own.
                m_content->head = std::move(head);
                m_content->prefix = PrefixOf(m_content->head);
            }
            // Enter sets this flag from the offset alone. If lines were read but none was a
            // reading, the offset is above 0 and the first day is still to be found.
            m_atContentStart = atStart;
            return;
        }
        if (m_last.started)
            m_notes.push_back("the readings after " + MomentText(m_last.moment) + " are in no file of "
                + (m_folder.empty() ? std::string(".") : m_folder) + " (saved elsewhere?); going on with the readings after them");
    }
    Finished();
}

// The journal's first reading is from today unless its time lies more than 60 seconds ahead of the
// clock. At 00:05:00 (300), a first reading at 23:58:00 (86,280) is above 360 and falls on the day
// before; one at 00:05:30 is still today's.
std::int64_t JournalSource::JournalDay(std::int32_t firstTime) const
{
    Moment const now = m_now();
    std::int64_t const day = FloorDay(now);
    return firstTime > TimeOf(now) + 60 ? day - 1 : day;
}

bool JournalSource::MoveOn()
{
    std::int64_t const now = SteadyMilliseconds();
    // A look opens and reads files all over the folder, so looks are a second apart. Finished,
    // Seek and SeekStart set m_nextLook to 0 where the next one should not wait.
    if (now < m_nextLook)
        return false;
    m_nextLook = now + 1000;
    if (m_startAtJournal) {
        auto journal = OpenContent(m_journalPath);
        if (!journal) {
            if (!m_waitingTold)
                m_notes.push_back("waiting for " + m_journalPath + " to appear");
            m_waitingTold = true;
            return false;
        }
        m_waitingTold = false;
        m_startAtJournal = false;
        Enter(std::move(*journal), 0);
        return true;
    }
    struct Best {
        Content content;
        Moment first { 0 };
    };
    std::optional<Best> best;
    for (auto const& candidate : Candidates()) {
        auto content = OpenContent(candidate.path);
        if (!content)
            continue;
        if (m_content && content->inode == m_content->inode && content->device == m_content->device)
            continue;
        if (!candidate.journal
            && std::find(m_doneFiles.begin(), m_doneFiles.end(), std::make_pair(content->device, content->inode)) != m_doneFiles.end())
            continue;
        std::string const head = ReadHead(content->fd.Get(), kHeadBytes);
        // A prefix is at most 1,024 bytes long, so a full head of 8,192 covers it. A head shorter
        // than the prefix cannot be that content.
        bool const done = std::any_of(m_done.begin(), m_done.end(), [&](Prefix const& prefix) {
            return head.size() >= prefix.length && HashBytes(std::string_view(head).substr(0, prefix.length)) == prefix.hash;
        });
        if (done)
            continue;
        auto const firstTime = FirstReadingTime(head, head.size() < kHeadBytes);
        Moment first = 0;
        if (candidate.journal) {
            // The journal is where readings come next, whatever its dates.
            first = firstTime ? MomentOf(JournalDay(*firstTime), *firstTime) : std::numeric_limits<Moment>::max();
            // Lifted so that the journal does not rank before the moment reached: with 1,000
            // reached, a first reading at 990 counts as 1,000, and a file beginning at 1,000 still
            // goes first. A journal without a reading ranks behind any dated file.
            if (firstTime && m_last.started && first < m_last.moment)
                first = m_last.moment;
        } else {
            auto const status = posix::StatusOf(content->fd.Get());
            if (!status)
                continue;
            Dated& dated = m_dated[candidate.path];
            // Dating a file means reading its ends, so the result is kept until inode, size or
            // modification time differs. A file that could not be dated is remembered too and is
            // not scanned again at each look.
            if (dated.inode != status->st_ino || dated.size != status->st_size || dated.modified != status->st_mtime) {
                dated = { status->st_ino, status->st_size, status->st_mtime, std::nullopt };
                FileScan scan;
                std::string error;
                if (firstTime && ReadFileEnds(candidate.path, scan, error) == EndsFound::Readings)
                    dated.first = MomentOf(FirstDayFromReference(ReferenceMoment(candidate.path, status->st_mtime), scan), *firstTime);
            }
            // A file that begins before the last moment reached is passed over, so the stream does
            // not step back in time when it changes content.
            if (!dated.first || (m_last.started && *dated.first < m_last.moment))
                continue;
            first = *dated.first;
        }
        // At the same moment, a file before the journal.
        if (!best || first < best->first)
            best = Best { std::move(*content), first };
    }
    if (!best)
        return false;
    Enter(std::move(best->content), 0);
    return true;
}

ReadingSource::Took JournalSource::Take(StreamReading& taken)
{
    while (true) {
        if (!m_content && !MoveOn())
            return Took::NothingYet;
        std::uint64_t end = 0;
        auto const line = m_lines.Next(end);
        if (line) {
            // Done once after new blocks were read and before m_offset moves. If the journal was
            // rewritten, this line is dropped and Relocate goes on from the last line that was
            // really the old content's.
            if (m_content->live && m_lines.Reads() != m_verifiedReads) {
                // The bytes just read are the journal's only if it still
                // starts as it did.
                if (m_verifyReads && !LiveStillHolds()) {
                    Relocate();
                    continue;
                }
                m_verifiedReads = m_lines.Reads();
            }
            std::string& head = m_content->head;
            // The head grows only while it reaches exactly up to m_offset, so this must run before
            // m_offset moves. With 1,000 bytes in it and a raw line of 40, it takes 24 and is full
            // at 1,024, while m_offset goes on to 1,040.
            if (head.size() < kPrefixBytes && head.size() == m_offset) {
                head.append(m_lines.LastRaw().substr(0, kPrefixBytes - head.size()));
                m_content->prefix = PrefixOf(head);
            }
            m_offset = end;
            auto const reading = files::ParseLogLine(*line);
            if (!reading)
                continue;
            if (m_atContentStart) {
                if (m_content->live) {
                    m_day = JournalDay(reading->timeOfDay);
                } else {
                    // A file that is not live may be read long after it was written, so the clock
                    // is no guide. Its path and modification time give the reference; the last
                    // moment, or else the clock, serves when its ends hold no usable readings.
                    FileScan scan;
                    std::string error;
                    auto const status = posix::StatusOf(m_content->fd.Get());
                    std::time_t const modified = status ? status->st_mtime : 0;
                    if (ReadFileEnds(m_content->path, scan, error) == EndsFound::Readings)
                        m_day = FirstDayFromReference(ReferenceMoment(m_content->path, modified), scan);
                    else
                        m_day = m_last.started ? FloorDay(m_last.moment) : JournalDay(reading->timeOfDay);
                }
                m_atContentStart = false;
            } else if (m_last.started && IsNewDay(TimeOf(m_last.moment), reading->timeOfDay)) {
                ++m_day;
            }
            taken.reading = *reading;
            taken.moment = MomentOf(m_day, reading->timeOfDay);
            m_last = { true, taken.moment, 0 };
            ++m_takenCount;
            m_lastTaken = *reading;
            return Took::Reading;
        }
        if (m_lines.Error()) {
            m_notes.push_back("cannot read " + m_content->path + ": " + *m_lines.Error());
            Finished();
            continue;
        }
        // A last line without its break stays out of m_offset, so it is taken whole once the
        // recorder has finished it.
        if (m_content->live) {
            if (!m_looked) {
                // How far the journal reaches now: read on if it grew.
                auto const status = posix::StatusOf(m_content->fd.Get());
                std::uint64_t const size = status ? static_cast<std::uint64_t>(status->st_size) : 0;
                std::int64_t const now = SteadyMilliseconds();
                // Below m_offset, bytes already taken are gone for certain. Between that and the
                // last size, say 5,500 with 5,000 taken and 6,000 seen, the first bytes decide.
                bool const shrank = size < m_seenSize || size < m_offset;
                if (shrank && (size < m_offset || !LiveStillHolds())) {
                    Relocate();
                    continue;
                }
                // Emptied and written anew past what it held, between two
                // looks, the journal did not shrink to be seen: the bytes
                // read are checked against its first ones unless it held
                // more at the last look, a moment ago, than the recorder
                // writes in a few seconds.
                m_verifyReads = shrank || m_seenSize < kTrustedBytes || now - m_seenMs > kTrustedMilliseconds;
                m_seenSize = size;
                m_seenMs = now;
                m_looked = true;
                // Reading stops at this size. As m_looked is now set, the next time the lines run
                // out the round ends instead of looking again.
                m_lines.KnownEnd(size);
                if (!m_lines.ReadToKnownEnd())
                    continue;
            }
            m_looked = false;
            // The open descriptor does not show a rename, so the path is asked which file it names
            // now. The same one means there is just nothing new.
            auto const named = posix::StatusOf(m_journalPath, posix::Links::DontFollow);
            if (named && static_cast<std::uint64_t>(named->st_ino) == m_content->inode
                && static_cast<std::uint64_t>(named->st_dev) == m_content->device)
                return Took::NothingYet;
            // Renamed away or removed: it grows no more; what it holds is read.
            m_content->live = false;
            // Lifts the known end and reads again from the last whole line, so that bytes written
            // between the look and the rename are still taken.
            m_lines.Reset(m_content->fd.Get(), m_offset);
            continue;
        }
        Finished();
    }
}

StreamPosition JournalSource::Here() const
{
    // An empty prefix together with a started stamp is what Seek takes as a place between two
    // contents, to go on with the next one after that moment.
    if (!m_content)
        return { 0, {}, 0, m_last, TakenReadings {} };
    return { 0, m_content->prefix, m_offset, m_last,
        TakenReadings { m_takenCount, m_lastTaken.number, m_lastTaken.timeOfDay, m_lastTaken.x, m_lastTaken.y } };
}

// Counts the current content alone, so it is 0 between two contents even if files wait in the
// folder. A content cut below the offset gives 0 instead of a wrapped number.
std::uint64_t JournalSource::BytesLeft()
{
    if (!m_content)
        return 0;
    auto const status = posix::StatusOf(m_content->fd.Get());
    std::uint64_t const size = status ? static_cast<std::uint64_t>(status->st_size) : 0;
    return size > m_offset ? size - m_offset : 0;
}

}
