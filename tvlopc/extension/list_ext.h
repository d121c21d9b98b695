#pragma once
#include <QtGlobal>

namespace ListExt {

// True when 0 <= index <= size - 1 (so never on an empty list).
template <typename List>
bool isValidIndex(const List& list, qsizetype index) {
    return index >= 0 && index < static_cast<qsizetype>(list.size());
}

}  // namespace ListExt
