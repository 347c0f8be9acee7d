/*
 * Keeps a list of lines in a text view's document, one paragraph to a line, with no copy of its
 * own. Append, Count and Text share one convention: an empty last paragraph marks a final line
 * break and is not a line. Text joins the paragraphs with CR LF, and Replace takes such text back.
 */
#include "ui/app/TextViewList.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace ostrel::app {

namespace {

QString FromLatin1(std::string_view text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToLatin1(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}

void TextViewList::Clear()
{
    m_view.clear();
}

void TextViewList::Append(std::string_view line)
{
    QTextDocument* document = m_view.document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    // Append at the end without moving the user's cursor or selection.
    const bool endsWithBreak = document->lastBlock().length() <= 1;
    cursor.beginEditBlock();
    // With a final break the line fills the empty last paragraph and a new empty one follows.
    // Without one it gets its own paragraph and leaves no final break.
    if (endsWithBreak) {
        cursor.insertText(FromLatin1(line));
        cursor.insertBlock();
    } else {
        cursor.insertBlock();
        cursor.insertText(FromLatin1(line));
    }
    cursor.endEditBlock();
}

std::size_t TextViewList::Count() const
{
    const QTextDocument* document = m_view.document();
    const int blocks = document->blockCount();
    // A block's length includes its separator, so an empty block has length 1. An empty view is
    // one such block and counts 0; "A", "B" and an empty last paragraph count 2.
    return static_cast<std::size_t>(document->lastBlock().length() <= 1 ? blocks - 1 : blocks);
}

std::string TextViewList::Line(std::size_t index) const
{
    // An index past the end finds an invalid block, whose text is empty.
    return ToLatin1(m_view.document()->findBlockByNumber(static_cast<int>(index)).text());
}

std::string TextViewList::Text() const
{
    // Block by block: the document's own plain text would turn no-break
    // spaces into blanks.
    std::string text;
    for (QTextBlock block = m_view.document()->begin(); block.isValid(); block = block.next()) {
        if (block != m_view.document()->begin())
            text += "\r\n";
        text += ToLatin1(block.text());
    }
    return text;
}

void TextViewList::Replace(std::string_view text)
{
    QString content = FromLatin1(text);
    // The text comes with CR LF breaks; the view breaks paragraphs at LF.
    content.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_view.setPlainText(content);
}

}
