/*
 * Shows file, save and folder dialogs and returns the chosen paths, or no value when the user
 * cancels. FilePicker::instance() hands out the Qt dialogs below unless setInstance() has put
 * another picker in their place. Each call builds its own dialog and passes it through dress();
 * the file dialogs also get a filter from nameFilter(), which takes its wording from shownLabel().
 */
#include "platform/file_picker/file_picker.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFileDialog>
#include <QHash>
#include <QHeaderView>
#include <QListView>
#include <QPointer>
#include <QStandardPaths>
#include <QTreeView>
#include <QUrl>

namespace {

class SystemFilePicker : public FilePicker {
public:
    std::optional<QString> openFile(const FilePickerTypeGroup& group) override {
        QFileDialog dialog;
        FilePicker::dress(dialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // Patterns are case-sensitive here; the details would show the spelled-out letter sets.
        dialog.setOption(QFileDialog::HideNameFilterDetails);
        dialog.setNameFilter(nameFilter(group));
        // exec() blocks in its own event loop until the dialog closes. Accepting with nothing
        // selected counts as cancelling, so first() below has an element to read.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        return dialog.selectedFiles().first();
    }

    // A returned list holds at least one path; an empty selection comes back as no value.
    std::optional<QStringList> openFiles(const FilePickerTypeGroup& group) override {
        QFileDialog dialog;
        FilePicker::dress(dialog);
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
        FilePicker::dress(dialog);
        // AnyFile lets the user type a name that does not exist yet, which the existing-file modes
        // would refuse.
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setOption(QFileDialog::HideNameFilterDetails);
        dialog.setNameFilter(nameFilter(group));
        dialog.setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
        dialog.selectFile(suggestedName);
        if (!group.extensions.isEmpty()) {
            // The first extension completes a name typed without one: with "txt" first, "notes"
            // comes back as "notes.txt".
            dialog.setDefaultSuffix(group.extensions.first());
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        return dialog.selectedFiles().first();
    }

    std::optional<QString> chooseDirectory() override {
        QFileDialog dialog;
        FilePicker::dress(dialog);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        return dialog.selectedFiles().first();
    }
};

// Not owned: whoever installs a picker keeps it alive until it is replaced. Null selects the
// system picker, so setInstance(nullptr) restores it.
FilePicker* installed = nullptr;

} // namespace

FilePicker& FilePicker::instance() {
    static SystemFilePicker system;
    return installed ? *installed : system;
}

void FilePicker::setInstance(FilePicker* picker) {
    installed = picker;
}

// Builds the "label (patterns)" form that QFileDialog parses. The label "text" with txt and md
// becomes "文本文件 (*.[tT][xX][tT] *.[mM][dD])".
QString FilePicker::nameFilter(const FilePickerTypeGroup& group) {
    QStringList patterns;
    for (const QString& extension : group.extensions) {
        // "*.[tT][xX][tT]": a file named X.TXT is offered like x.txt.
        QString pattern = QStringLiteral("*.");
        for (const QChar c : extension) {
            // Only characters with two cases get a bracket set; digits and caseless letters are
            // copied, so mp3 becomes "*.[mM][pP]3".
            if (c.isLetter() && c.toLower() != c.toUpper()) {
                pattern += u'[' + c.toLower() + c.toUpper() + u']';
            } else {
                pattern += c;
            }
        }
        patterns << pattern;
    }
    return shownLabel(group) + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

// Tries the table first, then the single-extension rule, and otherwise returns the trimmed label
// as given. Both comparisons ignore case.
QString FilePicker::shownLabel(const FilePickerTypeGroup& group) {
    static const QHash<QString, QString> names{
        {QStringLiteral("images"), QStringLiteral("图片")},  {QStringLiteral("image"), QStringLiteral("图片")},
        {QStringLiteral("book"), QStringLiteral("书籍文件")}, {QStringLiteral("chapter"), QStringLiteral("章节文件")},
        {QStringLiteral("text"), QStringLiteral("文本文件")}, {QStringLiteral("font"), QStringLiteral("字体文件")},
    };
    const QString key = group.label.trimmed();
    if (const auto it = names.constFind(key.toLower()); it != names.constEnd()) return *it;
    // A label that names the one extension ("png", "JPG", "docx"): that kind of file.
    if (group.extensions.size() == 1 && key.compare(group.extensions.first(), Qt::CaseInsensitive) == 0) {
        static const QStringList pictures{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                          QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("bmp")};
        const QString upper = key.toUpper();
        // With one matching extension, "jpg" becomes "JPG 图片" and "docx" becomes "DOCX 文件".
        return pictures.contains(key.toLower()) ? upper + QStringLiteral(" 图片") : upper + QStringLiteral(" 文件");
    }
    return key;
}

// Looks the widgets up by Qt's internal object names. Each part is skipped when its widget is not
// found, so the dialog still works, only undressed.
void FilePicker::dress(QFileDialog& dialog) {
    // Only the toolkit's own panel has these; a desktop's native panel speaks its language.
    if (auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = tree->header();
        // Starts at 1 to leave the name column's resize mode alone; the other columns fit their
        // contents.
        for (int column = 1; column < header->count(); ++column) {
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        }
    }
    auto* side = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
    QAbstractItemModel* urls = side ? side->model() : nullptr;
    if (!urls) return;
    const QUrl home = QUrl::fromLocalFile(QDir::homePath());
    // The side bar's rows hold their address under the first user role and take their names
    // from the folder again whenever it changes: name the home row after each change.
    QPointer<QAbstractItemModel> model(urls);
    const auto nameHome = [model, home] {
        if (!model) return;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex at = model->index(row, 0);
            // The check on the present name also ends the recursion: setData() emits dataChanged,
            // which runs this again, and the second pass finds the name in place and writes
            // nothing.
            if (at.data(Qt::UserRole + 1).toUrl() == home && at.data().toString() != QStringLiteral("主文件夹")) {
                model->setData(at, QStringLiteral("主文件夹"), Qt::DisplayRole);
            }
        }
    };
    // Names the rows already there, since the connections below only react to later changes. With
    // the model as context, they end when it is destroyed.
    nameHome();
    QObject::connect(urls, &QAbstractItemModel::dataChanged, urls, nameHome);
    QObject::connect(urls, &QAbstractItemModel::rowsInserted, urls, nameHome);
}
