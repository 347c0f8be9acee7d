/*
 * Compares LogText, which keeps its bytes in chunks, with simpler models that answer the same
 * questions. ExpectSame holds a log against a TextBlockList with the same text and against Pieces,
 * which finds line bounds by a plain scan; the random test applies each change to both sides and
 * uses Spliced to work out the reference's text. Undo and redo are checked against two stacks of
 * whole texts. Fixed cases then pin down breaks at chunk edges, undo beside appended readings,
 * grouping of typing, observers and clipping.
 */
#include "core/model/LogText.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using ostrel::model::ChangeKind;
using ostrel::model::LogText;
using ostrel::base::TextBlockList;
using ostrel::model::TextChange;
using ostrel::model::UndoGrouping;

namespace {

// The pieces between breaks of a text, worked out the slow, obvious way:
// (start, end) of each, the last one empty when the text ends with a break.
std::vector<std::pair<std::size_t, std::size_t>> Pieces(std::string const& text)
{
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    std::size_t start = 0;
    // Written as i + 1 < size because size - 1 would wrap round for an empty text. The last byte
    // needs no visit, as it cannot begin a pair.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '\r' && text[i + 1] == '\n') {
            pieces.emplace_back(start, i);
            // Together with the loop's own step, the extra ++i goes past the LF. "a\r\nb" gives
            // (0, 1) and (3, 4): the CR and LF at 1 and 2 belong to neither piece.
            start = i + 2;
            ++i;
        }
    }
    // Added without a condition, so an empty text has one piece, (0, 0), and n breaks make n + 1
    // pieces.
    pieces.emplace_back(start, text.size());
    return pieces;
}

// Everything a LogText answers must agree with the reference list holding
// the same text, and with the pieces worked out from that text.
void ExpectSame(LogText const& log, TextBlockList const& reference)
{
    const std::string text = reference.Text();
    ASSERT_EQ(log.Text(), text);
    ASSERT_EQ(log.Size(), text.size());
    // ASSERT leaves the function on a mismatch, so the loop below can index both sides by the
    // reference's count.
    ASSERT_EQ(log.Count(), reference.Count());
    for (std::size_t i = 0; i < reference.Count(); ++i)
        ASSERT_EQ(log.Line(i), reference.Line(i)) << "line " << i;

    const auto pieces = Pieces(text);
    // Count leaves out the empty piece after a closing break, while the pieces include it:
    // "r1\r\nr2\r\nr3\r\n" has three lines, three breaks and four pieces.
    ASSERT_EQ(log.BreakCount() + 1, pieces.size());
    ASSERT_EQ(log.EndsWithBreak(), text.size() >= 2 && text.ends_with("\r\n"));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        ASSERT_EQ(log.LineStart(i), pieces[i].first) << "piece " << i;
        ASSERT_EQ(log.LineEnd(i), pieces[i].second) << "piece " << i;
    }
    // Every offset of a short text; around each break of a long one.
    auto expectedLineOf = [&](std::size_t offset) {
        // Walks on while the offset has reached the next piece's start. In "a\r\nb" offsets 0 to 2
        // give piece 0 and offset 3 gives piece 1.
        std::size_t piece = 0;
        while (piece + 1 < pieces.size() && offset >= pieces[piece + 1].first)
            ++piece;
        return piece;
    };
    std::vector<std::size_t> offsets;
    // Each offset costs a walk over the pieces, so trying them all on a long text would grow with
    // the square of its size.
    if (text.size() < 500) {
        for (std::size_t offset = 0; offset <= text.size(); ++offset)
            offsets.push_back(offset);
    } else {
        for (auto const& [start, end] : pieces) {
            // end + 1 is the offset between CR and LF. For the last piece it lies past the text,
            // hence the cut to the size below.
            for (std::size_t offset : { start, start + 1, end, end + 1 })
                offsets.push_back(std::min(offset, text.size()));
        }
    }
    for (std::size_t offset : offsets) {
        // An offset between CR and LF still belongs to the piece before.
        ASSERT_EQ(log.LineOf(offset), expectedLineOf(offset)) << "offset " << offset;
    }

    std::string joined;
    log.ForEachChunk([&](std::string_view chunk) {
        // An empty text has to yield no chunk at all rather than one empty chunk.
        EXPECT_FALSE(chunk.empty());
        joined.append(chunk);
    });
    ASSERT_EQ(joined, text);
}

std::string RandomBytes(std::mt19937& random, std::size_t maxLength)
{
    // Mostly CR and LF, so that pairs, lone CRs and lone LFs land on every
    // chunk edge.
    static constexpr char kAlphabet[] = { 'a', 'b', ' ', '\r', '\n', '\r', '\n', '\xe9' };
    std::uniform_int_distribution<std::size_t> length(0, maxLength);
    // The upper bound is inclusive, so the last index is the size less one. The alphabet is a list
    // of chars, not a string literal, so no closing zero is counted or drawn.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 1);
    std::string bytes(length(random), ' ');
    for (char& c : bytes)
        c = kAlphabet[pick(random)];
    return bytes;
}

std::string Spliced(std::string text, std::size_t offset, std::size_t length, std::string_view inserted)
{
    // The offset is cut first, since the subtraction below would wrap for an offset past the end.
    // With "ab" and offset 10 it becomes 2 and the length 0. string::replace would throw for an
    // offset beyond the size.
    offset = std::min(offset, text.size());
    length = std::min(length, text.size() - offset);
    return text.replace(offset, length, inserted);
}

TEST(LogText, AgreesWithTheReferenceOverRandomAppendsEditsAndReplaces)
{
    // Tiny chunks put chunk edges everywhere; the default size checks the
    // ordinary case.
    for (std::size_t chunkBytes : { std::size_t { 4 }, std::size_t { 7 }, std::size_t { 16 }, LogText::kDefaultChunkBytes }) {
        for (unsigned seed = 1; seed <= 12; ++seed) {
            // The seed fixes the sequence of steps, so the chunk size and seed in the trace are
            // enough to repeat a failure.
            SCOPED_TRACE(testing::Message() << "chunk " << chunkBytes << " seed " << seed);
            std::mt19937 random(seed);
            LogText log(chunkBytes);
            TextBlockList reference;
            // Edits span a few chunks, short of the default size.
            const std::size_t span = 3 * std::min<std::size_t>(chunkBytes, 40);
            for (int step = 0; step < 150; ++step) {
                const std::size_t size = reference.Text().size();
                // Reaches two past the end, so clipping is tried along with ordinary offsets.
                std::uniform_int_distribution<std::size_t> at(0, size + 2);
                switch (std::uniform_int_distribution<int>(0, 9)(random)) {
                case 0:
                case 1:
                case 2: {
                    const std::string line = RandomBytes(random, 12);
                    log.Append(line);
                    reference.Append(line);
                    break;
                }
                case 3: {
                    const std::string text = RandomBytes(random, 60);
                    log.Replace(text);
                    reference.Replace(text);
                    break;
                }
                case 4:
                    // Clears in about one step of 70: one draw in ten, and then just when step is
                    // a multiple of 7. On other steps this case changes nothing and the comparison
                    // runs again.
                    if (step % 7 == 0) {
                        log.Clear();
                        reference.Clear();
                    }
                    break;
                case 5:
                case 6: {
                    const std::size_t offset = at(random);
                    const std::string text = RandomBytes(random, span);
                    log.Insert(offset, text);
                    // The reference gets no edit of its own; its whole text is spliced as a plain
                    // string and loaded anew, so no chunk logic is shared with the log.
                    reference.Replace(Spliced(reference.Text(), offset, 0, text));
                    break;
                }
                case 7:
                case 8: {
                    const std::size_t offset = at(random);
                    const std::size_t length = std::uniform_int_distribution<std::size_t>(0, span)(random);
                    log.Erase(offset, length);
                    reference.Replace(Spliced(reference.Text(), offset, length, ""));
                    break;
                }
                case 9: {
                    // Drawn in separate statements because the order in which a call's arguments
                    // are evaluated is not fixed, and another order would give other steps for the
                    // same seed.
                    const std::size_t offset = at(random);
                    const std::size_t length = std::uniform_int_distribution<std::size_t>(0, span)(random);
                    const std::string text = RandomBytes(random, span);
                    log.ReplaceRange(offset, length, text);
                    reference.Replace(Spliced(reference.Text(), offset, length, text));
                    break;
                }
                }
                ExpectSame(log, reference);
                // A failed ASSERT leaves ExpectSame but not its caller. Without this check the
                // loops would run on and report the same difference again and again.
                if (testing::Test::HasFatalFailure())
                    return;
            }
        }
    }
}

TEST(LogText, KeepsABreakWholeWhereAChunkFills)
{
    // In chunks of 8, each case puts a CR LF pair across where a chunk
    // fills.
    const std::vector<std::vector<std::string>> cases = {
        { "abcdef\r", "x" },
        { "abcdefg", "hi" },
        { "ab\rcd\nef\r", "\n" },
        { "abcdefgh\r", "\nz", "" },
    };
    for (auto const& appends : cases) {
        SCOPED_TRACE(appends.front());
        LogText log(8);
        TextBlockList reference;
        for (auto const& line : appends) {
            log.Append(line);
            reference.Append(line);
        }
        // Proves that the text really spans chunks. "abcdefg" shows the edge: its CR is byte 7 and
        // its LF byte 8, so a plain cut at 8 would part them.
        EXPECT_GT(log.ChunkCount(), 1u);
        ExpectSame(log, reference);
    }

    // Replace fills chunks straight from the text, and an edit that joins a
    // CR at one chunk's end to an LF at the next one's start makes a break.
    LogText log(4);
    log.Replace("abc\rxyz\nq");
    EXPECT_EQ(log.Count(), 1u);
    // The chunks of 4 hold "abc\r", "xyz\n" and "q", with no CR LF pair and so one line. Taking
    // out "xyz" brings the CR at 3 and the LF together, and the count has to rise to 2 though
    // neither byte was touched.
    log.Erase(4, 3);
    EXPECT_EQ(log.Text(), "abc\r\nq");
    EXPECT_EQ(log.Count(), 2u);
    EXPECT_EQ(log.Line(0), "abc");
    EXPECT_EQ(log.Line(1), "q");
    // The reverse case: a byte between CR and LF undoes the break, and the two lines become one
    // again.
    log.Insert(4, "-");
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Line(0), "abc\r-\nq");
}

TEST(LogText, ReadsLinesOfALargeLogInAnyOrder)
{
    LogText log;
    TextBlockList reference;
    for (int i = 0; i < 20000; ++i) {
        const std::string line = std::to_string(i) + "  345    14: 5: 9   4";
        log.Append(line);
        reference.Append(line);
    }
    ASSERT_GT(log.ChunkCount(), 3u);
    EXPECT_EQ(log.Count(), 20000u);
    std::mt19937 random(5);
    for (int i = 0; i < 2000; ++i) {
        const std::size_t index = std::uniform_int_distribution<std::size_t>(0, 19999)(random);
        ASSERT_EQ(log.Line(index), reference.Line(index));
        // LineOf has to invert LineStart, which exercises both lookups at indexes in no order.
        ASSERT_EQ(log.LineOf(log.LineStart(index)), index);
    }
    // An edit in the middle moves every later line.
    const std::size_t middle = log.LineStart(10000);
    log.Insert(middle, "x\r\n");
    EXPECT_EQ(log.Line(10000), "x");
    // The reference is left without the new line, so from here on the log's line i + 1 matches the
    // reference's line i.
    EXPECT_EQ(log.Line(10001), reference.Line(10000));
    EXPECT_EQ(log.Line(20000), reference.Line(19999));
    EXPECT_EQ(log.Count(), 20001u);
    // Kept in chunks, the store costs about its bytes.
    EXPECT_LT(log.MemoryBytes(), log.Size() + log.Size() / 10 + 2 * LogText::kDefaultChunkBytes);
}

// The texts an undo history must step through: each user edit pushes the
// text before it; undo and redo move texts between the two stacks.
TEST(LogText, UndoAndRedoStepThroughUserEdits)
{
    for (std::size_t chunkBytes : { std::size_t { 5 }, LogText::kDefaultChunkBytes }) {
        for (unsigned seed = 1; seed <= 10; ++seed) {
            SCOPED_TRACE(testing::Message() << "chunk " << chunkBytes << " seed " << seed);
            std::mt19937 random(seed);
            LogText log(chunkBytes);
            // Replace drops the history, so the log starts in step with the two empty stacks.
            log.Replace("first\r\nsecond\r\nthird\r\n");
            std::vector<std::string> undone;
            std::vector<std::string> redone;
            for (int step = 0; step < 120; ++step) {
                const std::string before = log.Text();
                // Stays within the text, unlike in the test above, so that before.size() - offset
                // below cannot wrap.
                std::uniform_int_distribution<std::size_t> at(0, before.size());
                const int action = std::uniform_int_distribution<int>(0, 5)(random);
                if (action <= 2) {
                    const std::size_t offset = at(random);
                    // Action 0 removes nothing and is a pure insertion; actions 1 and 2 remove up
                    // to 4 and 8 bytes.
                    const std::size_t length = std::uniform_int_distribution<std::size_t>(0, action * 4)(random);
                    const std::string text = RandomBytes(random, 10);
                    log.ReplaceRange(offset, length, text);
                    // Only an edit that replaces nothing with nothing leaves no step.
                    if (std::min(length, before.size() - offset) > 0 || !text.empty()) {
                        undone.push_back(before);
                        // A fresh edit makes the undone texts unreachable, so a Redo after it has
                        // to find nothing.
                        redone.clear();
                    }
                } else if (action <= 4) {
                    const auto range = log.Undo();
                    ASSERT_EQ(range.has_value(), !undone.empty());
                    if (range) {
                        ASSERT_EQ(log.Text(), undone.back());
                        undone.pop_back();
                        // The text from before the call goes to the other stack, so a Redo must
                        // bring back exactly these bytes.
                        redone.push_back(before);
                    }
                } else {
                    const auto range = log.Redo();
                    ASSERT_EQ(range.has_value(), !redone.empty());
                    if (range) {
                        ASSERT_EQ(log.Text(), redone.back());
                        redone.pop_back();
                        undone.push_back(before);
                    }
                }
                // Built from the log's own text, so this checks line lookups and chunks after the
                // step; the stacks above check the bytes.
                TextBlockList reference;
                reference.Replace(log.Text());
                ExpectSame(log, reference);
                if (testing::Test::HasFatalFailure())
                    return;
            }
        }
    }
}

TEST(LogText, UndoReturnsWhereTheRestoredTextLies)
{
    LogText log;
    log.Replace("abc\r\ndef\r\n");
    // Puts four bytes in place of "bc". The range from Undo then covers the two restored bytes, 1
    // and 2, and the one from Redo the four bytes put back, 1 and 4.
    log.ReplaceRange(1, 2, "XYZW");
    EXPECT_EQ(log.Text(), "aXYZW\r\ndef\r\n");
    auto range = log.Undo();
    ASSERT_TRUE(range);
    EXPECT_EQ(range->offset, 1u);
    EXPECT_EQ(range->length, 2u);
    range = log.Redo();
    ASSERT_TRUE(range);
    EXPECT_EQ(range->offset, 1u);
    EXPECT_EQ(range->length, 4u);
    EXPECT_FALSE(log.Redo());
}

TEST(LogText, AnUndoNeverRemovesAnAppendedReading)
{
    LogText log;
    log.Append("r1");
    log.Insert(2, " note");
    log.Append("r2");
    log.Erase(0, 1);
    log.Append("r3");
    EXPECT_EQ(log.Text(), "1 note\r\nr2\r\nr3\r\n");
    ASSERT_TRUE(log.Undo());
    EXPECT_EQ(log.Text(), "r1 note\r\nr2\r\nr3\r\n");
    // Takes out " note" at offset 2 though r2 and r3 arrived after it. A history made of whole
    // texts would lose them here.
    ASSERT_TRUE(log.Undo());
    EXPECT_EQ(log.Text(), "r1\r\nr2\r\nr3\r\n");
    // Two user edits were made and both are undone; the three appends left no steps.
    EXPECT_FALSE(log.Undo());
    EXPECT_EQ(log.Count(), 3u);

    // Redo still applies after more readings came in.
    log.Append("r4");
    ASSERT_TRUE(log.Redo());
    EXPECT_EQ(log.Text(), "r1 note\r\nr2\r\nr3\r\nr4\r\n");

    // Typing at the very end, then a reading: undo takes only the typing.
    log.Replace("r1\r\n");
    log.Insert(4, "abc");
    // The text does not end with a break now, so Append puts CR LF before the reading instead of
    // after it.
    log.Append("r2");
    EXPECT_EQ(log.Text(), "r1\r\nabc\r\nr2");
    ASSERT_TRUE(log.Undo());
    // That CR LF came with the reading and not with the typing, so it stays and leaves an empty
    // line where "abc" stood.
    EXPECT_EQ(log.Text(), "r1\r\n\r\nr2");
}

TEST(LogText, TypingUndoesAsOneStep)
{
    LogText log;
    log.Replace("0123456789");
    // Typed characters join; a separate edit or a closed group starts anew.
    log.Insert(2, "a", UndoGrouping::Typing);
    // Offset 3 is where the "a" ended, so this joins its run, as the "c" at 4 does.
    log.Insert(3, "b", UndoGrouping::Typing);
    log.Insert(4, "c", UndoGrouping::Typing);
    log.Insert(0, "S", UndoGrouping::Separate);
    log.Insert(0, "t", UndoGrouping::Typing);
    // Without this the "u" at 1 would follow straight on from the "t" at 0, and one Undo would
    // take both.
    log.CloseUndoGroup();
    log.Insert(1, "u", UndoGrouping::Typing);
    EXPECT_EQ(log.Text(), "tuS01abc23456789");
    log.Undo();
    EXPECT_EQ(log.Text(), "tS01abc23456789");
    log.Undo();
    EXPECT_EQ(log.Text(), "S01abc23456789");
    log.Undo();
    EXPECT_EQ(log.Text(), "01abc23456789");
    log.Undo();
    EXPECT_EQ(log.Text(), "0123456789");

    // Backspace presses join, and so do Delete presses; typing elsewhere
    // does not join the run before.
    log.Erase(5, 1, UndoGrouping::Typing);
    // Backspace removes the byte just before the last erased one, so the offsets fall: 5, 4, 3.
    // Delete stays at one offset, as the two erasures at 0 do. The jump from 3 to 0 starts a new
    // step, so three undos return to the digits.
    log.Erase(4, 1, UndoGrouping::Typing);
    log.Erase(3, 1, UndoGrouping::Typing);
    log.Erase(0, 1, UndoGrouping::Typing);
    log.Erase(0, 1, UndoGrouping::Typing);
    log.Insert(3, "x", UndoGrouping::Typing);
    EXPECT_EQ(log.Text(), "267x89");
    log.Undo();
    EXPECT_EQ(log.Text(), "26789");
    log.Undo();
    EXPECT_EQ(log.Text(), "0126789");
    log.Undo();
    EXPECT_EQ(log.Text(), "0123456789");
    EXPECT_FALSE(log.CanUndo());
}

TEST(LogText, ClearAndReplaceDropTheHistory)
{
    LogText log;
    log.Append("r1");
    log.Insert(0, "x");
    log.Undo();
    log.Insert(0, "y");
    // Shows that there is a step to lose, so the check after Replace means something; CanRedo does
    // the same before Clear.
    EXPECT_TRUE(log.CanUndo());
    log.Replace("a\r\n");
    EXPECT_FALSE(log.CanUndo());
    log.Insert(0, "z");
    log.Undo();
    EXPECT_TRUE(log.CanRedo());
    log.Clear();
    EXPECT_FALSE(log.CanRedo());
    EXPECT_FALSE(log.Undo());
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(log.Count(), 0u);
}

TEST(LogText, TellsObserversWhatChanged)
{
    LogText log;
    std::vector<TextChange> changes;
    const auto id = log.AddObserver([&](TextChange const& change) { changes.push_back(change); });
    log.Append("abc");
    log.Insert(1, "xy");
    log.Erase(0, 2);
    log.Undo();
    log.Replace("q");
    // The append after this must not be recorded, which is why five changes are expected from six
    // calls.
    log.RemoveObserver(id);
    log.Append("z");

    struct Expected {
        ChangeKind kind;
        std::size_t offset, removed, inserted;
    };
    // Append reports 5 bytes for "abc" because the break counts. With "xy" the text has 7 bytes,
    // Erase takes 2 and Undo brings them back as an ordinary edit, so Reset reports 7 removed and
    // 1 inserted.
    const Expected expected[] = {
        { ChangeKind::Appended, 0, 0, 5 },
        { ChangeKind::Edited, 1, 0, 2 },
        { ChangeKind::Edited, 0, 2, 0 },
        { ChangeKind::Edited, 0, 0, 2 },
        { ChangeKind::Reset, 0, 7, 1 },
    };
    // ASSERT, because the loop indexes expected by the number of changes received.
    ASSERT_EQ(changes.size(), std::size(expected));
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(changes[i].kind, expected[i].kind);
        EXPECT_EQ(changes[i].offset, expected[i].offset);
        EXPECT_EQ(changes[i].removed, expected[i].removed);
        EXPECT_EQ(changes[i].inserted, expected[i].inserted);
    }
}

TEST(LogText, ClipsEditsToTheText)
{
    LogText log;
    log.Replace("ab");
    log.Insert(10, "c");
    EXPECT_EQ(log.Text(), "abc");
    log.Erase(1, 100);
    EXPECT_EQ(log.Text(), "a");
    // Offset 5 is cut to the end of "a", so nothing is left to erase.
    log.Erase(5, 1);
    EXPECT_EQ(log.Text(), "a");
    EXPECT_EQ(log.Slice(0, 10), "a");
    EXPECT_EQ(log.Slice(3, 1), "");
    // An edit that changes nothing leaves no undo step.
    log.Undo();
    // The first Undo restores "abc" and this one "ab". Had the empty Erase left a step, the text
    // would still be "abc" here.
    log.Undo();
    EXPECT_EQ(log.Text(), "ab");
    EXPECT_FALSE(log.CanUndo());
}

}
