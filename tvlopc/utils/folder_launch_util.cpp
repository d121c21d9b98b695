/*
 * Opens a folder through the desktop, or through a replacement opener when one is set.
 */
#include "utils/folder_launch_util.h"

#include <QDesktopServices>
#include <QUrl>

namespace {
std::function<bool(const QString&)>& opener() {
    static std::function<bool(const QString&)> o;
    return o;
}
} // namespace

bool FolderLaunchUtil::open(const QString& folderPath) {
    // Refused before either opener is asked.
    if (folderPath.isEmpty()) {
        return false;
    }
    return opener() ? opener()(folderPath) : QDesktopServices::openUrl(QUrl::fromLocalFile(folderPath));
}

void FolderLaunchUtil::setOpenerForTesting(std::function<bool(const QString&)> o) {
    // Passing an empty function brings the desktop opener back.
    opener() = std::move(o);
}
