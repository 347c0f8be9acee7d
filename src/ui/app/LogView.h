#pragma once

#include "core/model/LogEditor.h"
#include "core/model/LogText.h"
#include "ui/app/PlainGlyphs.h"
#include "ui/graph/FrameClock.h"

#include <QAbstractScrollArea>
#include <QTimer>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QPainter;
class QTextLayout;

namespace ostrel::app {

using model::CursorMove;

// An editable view of the measurement log that lays out only the lines in
// sight, so that its cost does not grow with the log. It shows the bytes as
// Latin-1 in the widget's font; a line wider than the view wraps onto more
// rows, and the vertical scroll bar counts lines. Control characters inside
// a line show as their control pictures.
//
// A line longer than kShownLineBytes (only a file that is not a log has one)
// shows as many rows of its start as leave room in the view for a mark with
// the number of bytes not shown, so that no line costs more than
// kShownLineBytes to lay out. The log keeps every byte. A cursor in the
// hidden part shows after the mark; the user can type, delete, select and
// copy there as anywhere else, and clicking the mark puts the cursor at the
// end of the line.
//
// The user places the cursor, selects with the mouse or Shift and the
// movement keys, types Latin-1 characters, breaks lines with Enter (CR LF),
// deletes, cuts, copies and pastes (CR LF in the log, line feeds on the
// clipboard) and undoes and redoes. Tab moves the focus on. The view turns
// keys and the mouse into the commands of a model::LogEditor, which keeps
// the cursor and the selection and makes the edits; the view lays out,
// paints, scrolls and reads and writes the clipboard.
//
// Readings the program appends leave the user's cursor and selection where
// they are. While the view shows the end of the log it keeps showing the end
// as readings come in; repaints for appends are gathered into one a frame
// (at most one per kRepaintDelayMs). Lines keep their layout while they stay
// near the view. The LogText must outlive the view.
class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kRepaintDelayMs = graph::FrameClock::kPeriodMilliseconds;
    static constexpr int kMargin = 3;
    // The most bytes of one line the view lays out and shows.
    static constexpr std::size_t kShownLineBytes = 64 * 1024;

    explicit LogView(model::LogText& text, QWidget* parent = nullptr);
    ~LogView() override;

    model::LogText& Log() { return m_text; }
    model::LogEditor& Editor() { return m_editor; }

    // Repaints for appends with the frames of a clock the window shares with
    // its other widgets. The clock must outlive the view.
    void SetFrameClock(graph::FrameClock& clock);

    bool isReadOnly() const { return !m_editor.CanEdit(); }
    void setReadOnly(bool readOnly);

    // Offsets into the log; the selection runs between anchor and cursor.
    std::size_t CursorPosition() const { return m_editor.Cursor(); }
    std::size_t AnchorPosition() const { return m_editor.Anchor(); }
    void SetCursorPosition(std::size_t offset, CursorMove move = CursorMove::Move);
    bool HasSelection() const { return m_editor.HasSelection(); }
    model::TextRange Selection() const { return m_editor.Selection(); }
    std::string SelectedText() const { return m_editor.SelectedText(); }

    void SelectAll();
    void Copy();
    void Cut();
    void Paste();
    void Undo();
    void Redo();

    // The first line in sight, and scrolling so that a line comes first
    // (as far as the end of the log allows).
    std::size_t FirstVisibleLine() const;
    void ScrollToLine(std::size_t line);
    // Whether the view keeps showing the end as readings come in.
    bool IsFollowingEnd() const { return m_followEnd; }

    // The offset nearest a point of the viewport.
    std::size_t OffsetAt(QPoint point);
    // Where the cursor is drawn in the viewport; empty when out of sight.
    QRect CursorRect();

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    // The user changed the text through the view.
    void Edited();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void inputMethodEvent(QInputMethodEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void changeEvent(QEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // One line at the view's width. A plain line has no layout until
    // something needs its text positions.
    struct LaidOutLine {
        std::size_t start { 0 };
        std::size_t length { 0 };
        int height { 0 };
        std::shared_ptr<QTextLayout> layout;
    };
    // One line in sight.
    struct ShownLine {
        std::size_t index { 0 };
        std::size_t start { 0 };
        std::size_t length { 0 };
        int top { 0 };
        int height { 0 };
        mutable std::shared_ptr<QTextLayout> layout;
    };

    void OnTextChanged(model::TextChange const& change);
    void FlushAppends();

    std::shared_ptr<QTextLayout> LayOut(std::size_t line, std::size_t& start, std::size_t& length) const;
    // Where a column of a line of `length` bytes is in the line's layout,
    // and back: the hidden part of a long line is at the end of its mark.
    static int LayoutPosition(QTextLayout const& layout, std::size_t length, std::size_t column);
    static std::size_t LineColumn(QTextLayout const& layout, std::size_t length, int position);
    // The positions of a long line's mark in its layout; empty otherwise.
    static std::pair<int, int> MarkPositions(std::size_t length, QTextLayout const& layout);
    // Lines come and go with every frame while readings flow: their
    // entries are taken from a pool of the view's own, not the heap.
    using LaidLines = std::pmr::map<std::size_t, LaidOutLine>;
    // A line's layout, kept while the line stays unchanged and near the view.
    LaidOutLine const& Laid(std::size_t line) const;
    // The same for a walk over lines in order: at is where the line is or
    // would go, and is left on the line. Each step costs no search.
    LaidOutLine const& LaidAt(LaidLines::iterator& at, std::size_t line) const;
    LaidOutLine LayOutLine(std::size_t line) const;
    // Lays out lines from first up to last in order, which finds them fastest.
    void LayOutForward(std::size_t first, std::size_t last) const;
    void ForgetLayouts() const;
    // Forgets the layouts of lines from first on.
    void ForgetLayoutsFrom(std::size_t first) const;
    void ForgetLayoutsAwayFrom(std::size_t first, std::size_t last) const;
    // The font lines are laid out and drawn in.
    QFont LineFont() const;
    // Asked for with every line laid out and every frame: inline.
    PlainGlyphs const& Plain() const { return m_plain ? *m_plain : MakePlain(); }
    PlainGlyphs const& MakePlain() const;
    // Whether the text shows as one row of plain glyphs at the view's width.
    bool IsPlain(std::string_view text) const { return Plain().Fits(text, TextWidth()); }
    // The layout of a line in sight, laid out now if it is plain.
    QTextLayout const& LayoutOf(ShownLine const& line) const;
    int TextWidth() const { return std::max(viewport()->width() - 2 * kMargin, 8); }
    std::vector<ShownLine> const& ShownLines();
    void InvalidateShown() { m_shownValid = false; }
    // The first line such that it and the lines down to `last` fit the view.
    std::size_t FirstLineFitting(std::size_t last) const;
    void UpdateScrollRange();
    void SetTopLine(std::size_t line);
    void EnsureCursorVisible();

    // The rows of the lines as this view lays them out, for moving up and
    // down.
    class ViewRows;

    // Editing and moving.
    void TypeText(QString const& text);
    // Shows what an edit command did: the cursor in sight, or a beep for
    // text the log cannot take.
    void AfterEdit(model::EditOutcome outcome);
    void AfterMove();
    bool HandleShortcut(QKeyEvent* event);
    bool HandleMovement(QKeyEvent* event);
    void DragScroll();

    model::LogText& m_text;
    // Told of changes before the view, so that the cursor has moved along
    // when the view looks.
    model::LogEditor m_editor { m_text };
    model::LogText::ObserverId m_observer { 0 };
    bool m_followEnd { true };
    bool m_updatingRange { false };
    bool m_dragging { false };
    QPoint m_dragPoint;

    std::vector<ShownLine> m_shown;
    bool m_shownValid { false };
    mutable std::pmr::unsynchronized_pool_resource m_laidPool;
    mutable LaidLines m_laidOut { &m_laidPool };
    mutable std::optional<PlainGlyphs> m_plain;

    graph::FrameClock m_ownClock;
    graph::FrameClock* m_clock { &m_ownClock };
    QMetaObject::Connection m_frameConnection;
    bool m_appendsPending { false };
    QTimer m_dragTimer;
};

}
