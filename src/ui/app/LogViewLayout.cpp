// The layouts of the lines kept near the view, and which lines are in sight.

#include "ui/app/LogView.h"

#include <QLocale>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <cmath>

namespace ostrel::app {

namespace {

// What a byte looks like in the view: Latin-1, with control characters other
// than tab as their control pictures so that lone CRs and LFs show. One
// character per byte, so positions in the layout are offsets in the line.
QString Shown(std::string_view bytes)
{
    QString shown(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* out = shown.data();
    for (char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (c < 0x20 && c != '\t')
            *out++ = QChar(0x2400 + c);
        else if (c == 0x7f)
            *out++ = QChar(0x2421);
        else
            *out++ = QChar(c);
    }
    return shown;
}

// A text wrapped anywhere at a width, its rows one under the other.
std::shared_ptr<QTextLayout> Wrapped(QString const& text, QFont const& font, QPaintDevice* device, qreal width)
{
    auto layout = std::make_shared<QTextLayout>(text, font, device);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    qreal y = 0;
    layout->beginLayout();
    for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine()) {
        row.setLineWidth(width);
        row.setPosition(QPointF(0, y));
        y += row.height();
    }
    layout->endLayout();
    return layout;
}

// The mark of a long line starts with an ellipsis, which no byte shows as.
constexpr char16_t kEllipsis = 0x2026;

// Where the mark of a long line starts in its layout: at the space before
// the ellipsis.
int MarkStart(QTextLayout const& layout)
{
    return static_cast<int>(layout.text().indexOf(QChar(kEllipsis))) - 1;
}

}

std::shared_ptr<QTextLayout> LogView::LayOut(std::size_t line, std::size_t& start, std::size_t& length) const
{
    start = m_text.LineStart(line);
    length = m_text.LineEnd(line) - start;
    QFont const unshaped = LineFont();
    const qreal width = TextWidth();
    if (length <= kShownLineBytes)
        return Wrapped(Shown(m_text.Slice(start, length)), unshaped, viewport(), width);

    // A long line shows the rows of its start that leave room in the view
    // for the mark, so that the mark and a cursor after it are in sight.
    QString const bytes = Shown(m_text.Slice(start, kShownLineBytes));
    auto const whole = Wrapped(bytes, unshaped, viewport(), width);
    const qreal height = viewport()->height();
    int rows = 1;
    while (rows < whole->lineCount() && whole->lineAt(rows).rect().bottom() <= height)
        ++rows;
    for (;;) {
        QTextLine const last = whole->lineAt(rows - 1);
        const int shown = last.textStart() + last.textLength();
        const auto hidden = static_cast<qulonglong>(length - static_cast<std::size_t>(shown));
        QString const mark = QString(u' ') + QChar(kEllipsis) + u' ' + tr("%1 byte vises ikke").arg(QLocale().toString(hidden));
        auto cut = Wrapped(bytes.left(shown) + mark, unshaped, viewport(), width);
        if (rows == 1 || cut->boundingRect().height() <= height)
            return cut;
        --rows;
    }
}

int LogView::LayoutPosition(QTextLayout const& layout, std::size_t length, std::size_t column)
{
    if (length <= kShownLineBytes)
        return static_cast<int>(column);
    const int markStart = MarkStart(layout);
    return column <= static_cast<std::size_t>(markStart) ? static_cast<int>(column) : static_cast<int>(layout.text().size());
}

std::size_t LogView::LineColumn(QTextLayout const& layout, std::size_t length, int position)
{
    const auto at = static_cast<std::size_t>(std::max(position, 0));
    if (length <= kShownLineBytes)
        return at;
    return at <= static_cast<std::size_t>(MarkStart(layout)) ? at : length;
}

std::pair<int, int> LogView::MarkPositions(std::size_t length, QTextLayout const& layout)
{
    if (length <= kShownLineBytes)
        return { 0, 0 };
    const int start = MarkStart(layout);
    return { start, static_cast<int>(layout.text().size()) - start };
}

LogView::LaidOutLine const& LogView::Laid(std::size_t line) const
{
    auto at = m_laidOut.lower_bound(line);
    return LaidAt(at, line);
}

LogView::LaidOutLine const& LogView::LaidAt(LaidLines::iterator& at, std::size_t line) const
{
    if (at == m_laidOut.end() || at->first != line)
        at = m_laidOut.emplace_hint(at, line, LayOutLine(line));
    return at->second;
}

LogView::LaidOutLine LogView::LayOutLine(std::size_t line) const
{
    LaidOutLine laid;
    laid.start = m_text.LineStart(line);
    laid.length = m_text.LineEnd(line) - laid.start;
    if (laid.length <= kShownLineBytes && IsPlain(m_text.Slice(laid.start, laid.length))) {
        laid.height = Plain().RowHeight();
    } else {
        laid.layout = LayOut(line, laid.start, laid.length);
        laid.height = static_cast<int>(std::ceil(laid.layout->boundingRect().height()));
    }
    return laid;
}

QFont LogView::LineFont() const
{
    // Latin-1 needs no shaping: kerning and ligatures are cosmetic there, and
    // shaping is most of the cost of laying out a line.
    QFont unshaped = font();
    unshaped.setStyleStrategy(QFont::StyleStrategy(unshaped.styleStrategy() | QFont::PreferNoShaping));
    unshaped.setKerning(false);
    return unshaped;
}

PlainGlyphs const& LogView::MakePlain() const
{
    return m_plain.emplace(LineFont(), fontMetrics(), viewport(), TextWidth());
}

QTextLayout const& LogView::LayoutOf(ShownLine const& line) const
{
    if (!line.layout) {
        std::size_t start = 0;
        std::size_t length = 0;
        line.layout = LayOut(line.index, start, length);
    }
    return *line.layout;
}

void LogView::LayOutForward(std::size_t first, std::size_t last) const
{
    auto at = m_laidOut.lower_bound(first);
    for (std::size_t line = first; line <= last; ++line, ++at)
        LaidAt(at, line);
}

void LogView::ForgetLayouts() const
{
    m_laidOut.clear();
    m_plain.reset();
}

void LogView::ForgetLayoutsAwayFrom(std::size_t first, std::size_t last) const
{
    // Keep the lines a few pages around those in sight.
    constexpr std::size_t kKept = 512;
    if (m_laidOut.size() <= kKept)
        return;
    const std::size_t margin = kKept / 4;
    m_laidOut.erase(m_laidOut.begin(), m_laidOut.lower_bound(first > margin ? first - margin : 0));
    if (last < SIZE_MAX - margin)
        m_laidOut.erase(m_laidOut.upper_bound(last + margin), m_laidOut.end());
}

std::vector<LogView::ShownLine> const& LogView::ShownLines()
{
    if (m_shownValid)
        return m_shown;
    m_shown.clear();
    const int height = viewport()->height();
    const std::size_t pieces = m_text.BreakCount() + 1;
    int y = 0;
    const std::size_t first = FirstVisibleLine();
    auto at = m_laidOut.lower_bound(first);
    for (std::size_t line = first; line < pieces && (y < height || m_shown.empty()); ++line, ++at) {
        LaidOutLine const& laid = LaidAt(at, line);
        ShownLine shown;
        shown.index = line;
        shown.start = laid.start;
        shown.length = laid.length;
        shown.layout = laid.layout;
        shown.top = y;
        shown.height = laid.height;
        y += shown.height;
        m_shown.push_back(std::move(shown));
    }
    m_shownValid = true;
    ForgetLayoutsAwayFrom(first, m_shown.empty() ? first : m_shown.back().index);
    return m_shown;
}

std::size_t LogView::FirstVisibleLine() const
{
    return static_cast<std::size_t>(std::max(verticalScrollBar()->value(), 0));
}

std::size_t LogView::FirstLineFitting(std::size_t last) const
{
    const int height = std::max(viewport()->height(), 1);
    // Every line is at least a row high: lay out the lines that may fit in
    // order, as finding a line's start going backwards costs more.
    const std::size_t mayFit = static_cast<std::size_t>(height / std::max(1, Plain().FontHeight())) + 1;
    LayOutForward(last > mayFit ? last - mayFit : 0, last);
    auto at = m_laidOut.find(last);
    int used = at->second.height;
    std::size_t first = last;
    while (first > 0) {
        // The line before, laid out now if the walk went past those above.
        if (at == m_laidOut.begin() || std::prev(at)->first != first - 1)
            Laid(first - 1);
        --at;
        const int previous = at->second.height;
        if (used + previous > height)
            break;
        used += previous;
        --first;
    }
    return first;
}

}
