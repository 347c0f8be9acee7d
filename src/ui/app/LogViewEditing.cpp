// Edits through the editor, and the clipboard.

#include "ui/app/LogView.h"

#include <QApplication>
#include <QClipboard>

namespace ostrel::app {

namespace {

// The UTF-16 code units of a text, as the editor takes typed and pasted
// text.
std::u16string_view CodeUnits(QString const& text)
{
    // Nothing is copied: the result points into the string's own buffer and holds only while that
    // string lives unchanged. In Paste the clipboard's temporary string lasts until the whole call
    // has returned.
    return { reinterpret_cast<char16_t const*>(text.constData()), static_cast<std::size_t>(text.size()) };
}

}

void LogView::AfterEdit(model::EditOutcome outcome)
{
    switch (outcome) {
    case model::EditOutcome::Edited:
        EnsureCursorVisible();
        viewport()->update();
        emit Edited();
        return;
    case model::EditOutcome::Refused:
        QApplication::beep();
        return;
    case model::EditOutcome::Unchanged:
        return;
    }
}

void LogView::TypeText(QString const& text)
{
    AfterEdit(m_editor.Type(CodeUnits(text)));
}

void LogView::Copy()
{
    if (const auto text = m_editor.Copy())
        QApplication::clipboard()->setText(QString::fromLatin1(text->data(), static_cast<qsizetype>(text->size())));
}

void LogView::Cut()
{
    if (const auto text = m_editor.Cut()) {
        QApplication::clipboard()->setText(QString::fromLatin1(text->data(), static_cast<qsizetype>(text->size())));
        // The editor's Cut gives back text instead of an outcome, so Edited is passed here to
        // scroll, repaint and emit the signal as other edits do.
        AfterEdit(model::EditOutcome::Edited);
    }
}

void LogView::Paste()
{
    // Returning here leaves the clipboard unread and makes no beep in a read-only view.
    if (!m_editor.CanEdit())
        return;
    AfterEdit(m_editor.Paste(CodeUnits(QApplication::clipboard()->text())));
}

void LogView::Undo()
{
    AfterEdit(m_editor.Undo());
}

void LogView::Redo()
{
    AfterEdit(m_editor.Redo());
}

}
