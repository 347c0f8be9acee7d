#pragma once

#include "core/base/Conversions.h"

namespace ostrel::testing {

// Sets the decimal separator for one test and puts the previous one back.
class SeparatorGuard {
public:
    explicit SeparatorGuard(char separator)
        : m_previous(base::DecimalSeparator())
    {
        base::SetDecimalSeparator(separator);
    }
    ~SeparatorGuard() { base::SetDecimalSeparator(m_previous); }
    SeparatorGuard(const SeparatorGuard&) = delete;
    SeparatorGuard& operator=(const SeparatorGuard&) = delete;

private:
    char m_previous;
};

}
