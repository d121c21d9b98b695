#pragma once
// The character views' window, database and editor controllers (the foreshadow views use the
// same frame, catalog and panes), plus foreshadow rows of book b1, chapters with text and a
// record of the foreshadow change events.
#include "characters/character_panel_fixture.h"
#include "data/local/mapper/writer/tb_book_foreshadow.h"
#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "pages/book/foreshadows/widgets/book_foreshadow_list_widget.h"
#include "support/png_capture.h"

class ForeshadowTest : public CharacterPanelTest {
protected:
    QStringList foreshadowChanges;
    EventSubscription foreshadowSubscription;

    void SetUp() override {
        CharacterPanelTest::SetUp();
        foreshadowSubscription = eventBus().on<ForeshadowDataChangedEvent>(
            [this](const ForeshadowDataChangedEvent& e) { foreshadowChanges.append(e.bookId); });
    }
    void TearDown() override {
        foreshadowSubscription.cancel();
        BookForeshadowListWidget::resetLoader();
        CharacterPanelTest::TearDown();
    }

    struct Seed {
        QString id;
        QString title;
        QString note = QStringLiteral("说明");
        qint64 status = 0;
        QString plantChapterId = {};
        QString plantText = {};
        qint64 plantOffsetHint = -1;
        QString payoffChapterId = {};
        QString payoffText = {};
        qint64 updatedAt = 1'000;
        qint64 deletedAt = 0;
        qint64 usn = 0;
        QString bookId = QStringLiteral("b1");
        QString plantPrefix = {};
        QString plantSuffix = {};
    };
    // Stored as given: the status rule is not applied, so rows the sync could leave are possible.
    BookForeshadowEntity addForeshadow(const Seed& s) {
        BookForeshadowEntity f;
        f.id = s.id;
        f.bookId = s.bookId;
        tvlo::test::runSync(TBBookForeshadow().createForeshadow(f));
        exec("UPDATE book_foreshadow SET title=?, note=?, status=?, plantChapterId=?, plantText=?, plantOffsetHint=?, "
             "plantPrefix=?, plantSuffix=?, payoffChapterId=?, payoffText=?, updatedAt=?, deletedAt=?, usn=?, dirty=0 "
             "WHERE id=?",
             tvlo::db::sqlArgs(s.title.toStdString(), s.note.toStdString(), s.status, s.plantChapterId.toStdString(),
                               s.plantText.toStdString(), s.plantOffsetHint, s.plantPrefix.toStdString(),
                               s.plantSuffix.toStdString(), s.payoffChapterId.toStdString(),
                               s.payoffText.toStdString(), s.updatedAt, s.deletedAt, s.usn, s.id.toStdString()));
        return *tvlo::test::runSync(TBBookForeshadow().findForeshadow(s.id));
    }
    void addChapter(const QString& id, const QString& content, qint64 deletedAt = 0) {
        ChapterEntity c;
        c.id = id;
        c.bookId = QStringLiteral("b1");
        c.title = id;
        c.content = content;
        c.type = 0;
        tvlo::test::runSync(TBChapter().createChapter(c));
        exec("UPDATE book_chapter SET dirty=0, deletedAt=? WHERE id=?", tvlo::db::sqlArgs(deletedAt, id.toStdString()));
    }
    Json foreshadowRow(const QString& id) {
        return row("SELECT * FROM book_foreshadow WHERE id=?", tvlo::db::sqlArgs(id.toStdString()));
    }
    QString textOf(const Json& r, const char* column) { return QString::fromStdString(r[column].get<std::string>()); }
    // Presses the button of the top dialog frame that carries this label.
    bool pressFrameButton(const QString& label) {
        OverlayEntry* e = topDialog();
        if (!e) return false;
        for (auto* b : e->findChildren<CharacterDialogButton*>()) {
            if (b->label() == label) {
                QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, 5));
                settle();
                return true;
            }
        }
        return false;
    }
    // Both themes of a view, as PNGs under the build's test_png folder.
    void captureBothThemes(QWidget* view, const QString& name) {
        for (bool dark : {false, true}) {
            tvlo::test::useTheme(window.get(), dark);
            settle();
            tvlo::test::capturePng(view, name + (dark ? QStringLiteral("_dark") : QStringLiteral("_light")));
        }
        tvlo::test::useTheme(window.get(), false);
        settle();
    }
};
