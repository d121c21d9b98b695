#include "platform/file_picker/file_picker.h"

#include <QFileDialog>
#include <QStandardPaths>

namespace {

class SystemFilePicker : public FilePicker {
public:
    std::optional<QString> openFile(const FilePickerTypeGroup& group) override {
        QFileDialog dialog;
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // Patterns are case-sensitive here; the details would show the spelled-out letter sets.
        dialog.setOption(QFileDialog::HideNameFilterDetails);
        dialog.setNameFilter(nameFilter(group));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        return dialog.selectedFiles().first();
    }

    std::optional<QStringList> openFiles(const FilePickerTypeGroup& group) override {
        QFileDialog dialog;
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setOption(QFileDialog::HideNameFilterDetails);
        dialog.setNameFilter(nameFilter(group));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        return dialog.selectedFiles();
    }

    std::optional<QString> saveFile(const QString& suggestedName, const FilePickerTypeGroup& group) override {
        QFileDialog dialog;
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setOption(QFileDialog::HideNameFilterDetails);
        dialog.setNameFilter(nameFilter(group));
        dialog.setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
        dialog.selectFile(suggestedName);
        if (!group.extensions.isEmpty()) {
            dialog.setDefaultSuffix(group.extensions.first());
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        return dialog.selectedFiles().first();
    }

    std::optional<QString> chooseDirectory() override {
        const QString folder = QFileDialog::getExistingDirectory();
        if (folder.isEmpty()) {
            return std::nullopt;
        }
        return folder;
    }
};

FilePicker* installed = nullptr;

} // namespace

FilePicker& FilePicker::instance() {
    static SystemFilePicker system;
    return installed ? *installed : system;
}

void FilePicker::setInstance(FilePicker* picker) {
    installed = picker;
}

QString FilePicker::nameFilter(const FilePickerTypeGroup& group) {
    QStringList patterns;
    for (const QString& extension : group.extensions) {
        // "*.[tT][xX][tT]": a file named X.TXT is offered like x.txt.
        QString pattern = QStringLiteral("*.");
        for (const QChar c : extension) {
            if (c.isLetter() && c.toLower() != c.toUpper()) {
                pattern += u'[' + c.toLower() + c.toUpper() + u']';
            } else {
                pattern += c;
            }
        }
        patterns << pattern;
    }
    return group.label + QStringLiteral(" (") + patterns.join(u' ') + u')';
}
