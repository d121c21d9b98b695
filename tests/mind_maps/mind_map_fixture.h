/*
 * Lets a test seed mind-map rows directly, read them back, press buttons in the topmost dialog and
 * capture a view in both themes. A seeded row goes in through the table writer and is then
 * corrected with plain SQL, so a test decides its times and flags. While a test runs, a
 * subscription collects the book id of each change event in one list, which tests inspect after an
 * action. The base fixture must be set up first, since the event bus, window and database are used
 * from then on.
 */
#pragma once
// The catalogue's window, database and editor controllers (as the character and foreshadow
// views use them), plus mind-map rows of book b1 and a record of the mind-map change events.
#include "characters/character_panel_fixture.h"
#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "pages/book/mind_maps/utils/mind_map_presets.h"
#include "support/png_capture.h"

class MindMapViewTest : public CharacterPanelTest {
protected:
    QStringList mindMapChanges;
    EventSubscription mindMapSubscription;

    void SetUp() override {
        CharacterPanelTest::SetUp();
        mindMapSubscription = eventBus().on<MindMapDataChangedEvent>(
            [this](const MindMapDataChangedEvent& e) { mindMapChanges.append(e.bookId); });
    }
    void TearDown() override {
        // Undone in reverse order of SetUp: the handler captures this fixture, so it is cancelled
        // before the base goes down.
        mindMapSubscription.cancel();
        CharacterPanelTest::TearDown();
    }

    static QString plainDocument() {
        return MindMapPresets::createDocument(QStringLiteral("根"), "blank", "minimal", "side");
    }
    struct Seed {
        QString id;
        QString title;
        QString documentJson = plainDocument();
        qint64 sort = 0;
        qint64 updatedAt = 1'700'000'000'000;
        qint64 dirty = 0;
        qint64 deletedAt = 0;
        qint64 usn = 0;
        QString bookId = QStringLiteral("b1");
    };
    // Stored as given, times and flags included.
    BookMindMapEntity addMindMap(const Seed& s) {
        BookMindMapEntity m;
        m.id = s.id;
        m.bookId = s.bookId;
        m.title = s.title;
        m.documentJson = s.documentJson;
        m.sort = s.sort;
        tvlo::test::runSync(TBBookMindMap().createMindMap(m));
        // Overwrites whatever the writer stored in these columns. createdAt is taken from sort, so
        // seeds with sort 1 and 2 also get createdAt 1 and 2.
        exec("UPDATE book_mind_map SET updatedAt=?, createdAt=?, dirty=?, deletedAt=?, usn=? WHERE id=?",
             tvlo::db::sqlArgs(s.updatedAt, s.sort, s.dirty, s.deletedAt, s.usn, s.id.toStdString()));
        // Read again so the caller gets the values of the UPDATE; the row must be findable, as the
        // result is dereferenced.
        return *tvlo::test::runSync(TBBookMindMap().findMindMap(s.id));
    }
    Json mindMapRow(const QString& id) {
        return row("SELECT * FROM book_mind_map WHERE id=?", tvlo::db::sqlArgs(id.toStdString()));
    }
    QString textOf(const Json& r, const char* column) { return QString::fromStdString(r[column].get<std::string>()); }
    qint64 mindMapCount() { return intOf(row("SELECT COUNT(*) AS n FROM book_mind_map"), "n"); }
    bool pressFrameButton(const QString& label) {
        OverlayEntry* e = topDialog();
        if (!e) return false;
        for (auto* b : e->findChildren<CharacterDialogButton*>()) {
            if (b->label() == label) {
                // The enabled state is not checked, so true means that a matching button was
                // clicked, not that its action ran.
                QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, 5));
                settle();
                return true;
            }
        }
        return false;
    }
    QStringList frameButtonLabels() {
        QStringList out;
        if (OverlayEntry* e = topDialog()) {
            for (auto* b : e->findChildren<CharacterDialogButton*>()) {
                // A disabled button keeps its place in the list with a suffix, so one comparison
                // covers order, label and state.
                out << b->label() + (b->isActionEnabled() ? QString() : QStringLiteral("(off)"));
            }
        }
        return out;
    }
    // Both themes of a view, as PNGs under the build's test_png folder.
    void captureBothThemes(QWidget* view, const QString& name) {
        for (bool dark : {false, true}) {
            tvlo::test::useTheme(window.get(), dark);
            settle();
            tvlo::test::capturePng(view, name + (dark ? QStringLiteral("_dark") : QStringLiteral("_light")));
        }
        // Back to light, so later steps of the same test do not depend on the capture.
        tvlo::test::useTheme(window.get(), false);
        settle();
    }
};
