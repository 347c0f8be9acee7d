#pragma once

#include "core/base/LineList.h"

class QPlainTextEdit;

namespace ostrel::app {

// A LineList whose text is what a multi-line text view holds, so that what
// the user sees and edits there is what the handlers read and save. Each
// paragraph of the view is one whole line, however the view wraps it; a
// final empty paragraph is the empty piece after a final break. Text goes
// in and out as 8-bit Latin-1.
class TextViewList final : public base::LineList {
public:
    explicit TextViewList(QPlainTextEdit& view)
        : m_view(view)
    {
    }

    void Clear() override;
    void Append(std::string_view line) override;
    std::size_t Count() const override;
    std::string Line(std::size_t index) const override;
    std::string Text() const override;
    void Replace(std::string_view text) override;

private:
    QPlainTextEdit& m_view;
};

}
