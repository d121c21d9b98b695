#pragma once
// Saves an open mind map as one PNG where the writer chooses. Between its waits it checks that
// the map, the page and the signed-in session are still the ones it started with; every
// outcome is reported by toast, nothing fails towards the caller.
#include "platform/file_picker/file_picker.h"

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

namespace mindmap {
class MindMapController;
}

class BookMindMapImageExportUtil {
public:
    static inline const QString loginTag = QStringLiteral("mind-map-image-export-login");
    static constexpr qsizetype titleCodePoints = 20;

    // Opens the sign-in dialog under the tag and completes when it closes; set at start-up.
    using LoginDialogHook = std::function<QCoro::Task<void>(QString tag)>;
    static LoginDialogHook& loginDialog();

    static QCoro::Task<void> save(mindmap::MindMapController* controller, std::function<bool()> isCurrent,
                                  int sessionGeneration, QString title);
    // The first 20 code points of the title, made a file name ("脑图" when nothing is left), and ".png".
    static QString fileName(const QString& title);
    static FilePickerTypeGroup pngGroup();
};
