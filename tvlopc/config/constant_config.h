#pragma once
#include <QString>

namespace ConstantConfig {

// The picture shown for a book without a cover.
inline const QString defaultCover = QStringLiteral("assets/images/book/book_cover_01.png");

}  // namespace ConstantConfig
