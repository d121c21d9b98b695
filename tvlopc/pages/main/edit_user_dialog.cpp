/*
 * Shows the profile card from the user that Account holds and sends one changed field at a time.
 * The edit rows open input dialogs; a confirmed value becomes a ProfileChange, and update() posts
 * it and rebuilds the rows on success. A new avatar takes a longer way: pickAvatar() reads the
 * chosen file, a crop dialog returns JPEG bytes, and uploadAvatar() stages and uploads them before
 * the resulting key goes through update() too. The rows are also rebuilt on UserInfoUpdatedEvent,
 * so a change made elsewhere appears here while the dialog is open.
 */
#include "pages/main/edit_user_dialog.h"

#include "pages/main/dialogs/decoration_dialog.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/main/account_form.h"
#include "platform/file_picker/file_picker.h"
#include "platform/overlay/overlay_manager.h"
#include "services/upload/qny_util.h"
#include "utils/city_util.h"
#include "utils/error_zone.h"
#include "utils/file_util.h"
#include "utils/hud_util.h"
#include "utils/id_util.h"
#include "utils/theme_util.h"
#include "utils/time_util.h"
#include "widget/dialog_frame.h"
#include "widget/image_crop_scale_dialog.h"
#include "widget/mouse_hover.h"
#include "widget/select_city_dialog.h"
#include "widget/select_date_dialog.h"
#include "widget/single_field_dialog.h"
#include "widget/single_selection_dialog.h"
#include "widget/user_decoration_views.h"

#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace {
// Serves both as the failure text given to the upload request and as the toast for errors raised
// on this side.
const QString uploadFailed = QStringLiteral("上传失败，请联系客服");

// One profile change; exactly one of the values is given.
struct ProfileChange {
    std::optional<QString> avatar;
    std::optional<QString> nick;
    std::optional<QString> bio;
    std::optional<QString> gender;
    // Milliseconds since the epoch. The other fields share one text type, which lets sender()
    // address them by member pointer; this one needs its own callback in modifyBirthday().
    std::optional<qint64> birthday;
    std::optional<QString> provinceCity;

    // Only values that were given enter the object, so the request leaves the other profile fields
    // unmentioned. An empty string still counts as given, which is how a bio is cleared.
    Json body() const {
        Json out = Json::object();
        if (avatar) {
            out["avatar"] = JsonUtil::s(*avatar);
        }
        if (nick) {
            out["nick"] = JsonUtil::s(*nick);
        }
        if (bio) {
            out["bio"] = JsonUtil::s(*bio);
        }
        if (gender) {
            out["gender"] = JsonUtil::s(*gender);
        }
        if (birthday) {
            out["birthday"] = *birthday;
        }
        if (provinceCity) {
            out["provinceCity"] = JsonUtil::s(*provinceCity);
        }
        return out;
    }
};

// Runs on a worker thread, so it must not touch widgets. A file that cannot be opened gives an
// empty array, the same result as an empty file.
QByteArray readWholeFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class EditUserContent : public QWidget {
public:
    EditUserContent() {
        setObjectName(QStringLiteral("editUserDialog"));
        _rows = AccountForm::panel(this, QStringLiteral("editUserCard"), QStringLiteral("个人资料"), [] {
            OverlayManager::instance().close(QString::fromLatin1(EditUserDialog::tag));
        });
        QPointer<EditUserContent> self(this);
        // The event can arrive at any time while the dialog is open, so the rows are rebuilt from
        // Account rather than from anything kept in this widget.
        _userUpdated = eventBus().on<UserInfoUpdatedEvent>([self](const UserInfoUpdatedEvent&) {
            if (self) {
                self->rebuild();
            }
        });
        build();
    }

private:
    void build() {
        // Without a signed-in user an empty entity stands in, so the rows below are still built
        // from their fallback values.
        const UserEntity user = Account::instance().user().value_or(UserEntity());
        QPointer<EditUserContent> self(this);
        // Turns an editor method into a tap callback that does nothing once the widget is gone.
        // run(&EditUserContent::modifyBio), for example, calls modifyBio() on the live widget. The
        // call goes through data() because QPointer has no ->* operator.
        const auto run = [self](void (EditUserContent::*editor)()) {
            return [self, editor] {
                if (self) {
                    (self.data()->*editor)();
                }
            };
        };

        auto* avatarBox = new QWidget;
        avatarBox->setObjectName(QStringLiteral("avatarArea"));
        auto* avatarColumn = new QVBoxLayout(avatarBox);
        avatarColumn->setContentsMargins(0, 6, 0, 12);
        avatarColumn->setSpacing(8);
        auto* avatarHover = new MouseHover;
        avatarHover->setObjectName(QStringLiteral("avatarButton"));
        avatarHover->setAccessibleName(QStringLiteral("点击上传/修改头像"));
        avatarHover->setCursor(Qt::PointingHandCursor);
        auto* avatarLayout = new QVBoxLayout(avatarHover);
        avatarLayout->setContentsMargins(0, 0, 0, 0);
        auto* avatar = new UserAvatarWithFrame(user.avatar.value_or(QString()), 88, 1.18);
        avatar->setObjectName(QStringLiteral("userAvatar"));
        avatarLayout->addWidget(avatar);
        avatarHover->setOnTap([self](QWidget*, QPoint) {
            if (self) {
                ErrorZone::spawn(self->pickAvatar());
            }
        });
        avatarColumn->addWidget(avatarHover, 0, Qt::AlignHCenter);
        auto* caption = DialogFrame::themedLabel(QStringLiteral("点击上传/修改头像"), 12, avatarBox,
                                                 ThemeUtil::subtitleColor);
        caption->setAlignment(Qt::AlignCenter);
        avatarColumn->addWidget(caption);
        _rows->addWidget(avatarBox);

        // The id can only be read: the row gets neither an action text nor a callback.
        addRow(QStringLiteral("ID"), QString::number(user.userId.value_or(0)), QString(), {});
        auto* nick = new UserNickname(user.nick.value_or(QString()));
        nick->setObjectName(QStringLiteral("nickValue"));
        nick->setColor(ThemeUtil::subtitleColor());
        nick->setMaximumWidth(170);
        // The value text stays empty because the nickname is shown by the UserNickname widget
        // passed as the trailing part.
        addRow(QStringLiteral("昵称"), QString(), QStringLiteral("修改"), run(&EditUserContent::modifyName),
               nick);
        // Needs nothing from this widget, so the callback captures nothing and this dialog stays
        // open.
        addRow(QStringLiteral("我的装饰"), QStringLiteral("头像框 / 徽章 / 气泡"), QStringLiteral("设置"),
               [] { DecorationDialog(QStringLiteral("avatar_frame")).show(); });
        // Trimmed first, so a bio made only of spaces also shows as not filled in.
        const QString bio = user.bio.value_or(QString()).trimmed();
        addRow(QStringLiteral("个人简介"), bio.isEmpty() ? QStringLiteral("未填写") : bio,
               QStringLiteral("修改"), run(&EditUserContent::modifyBio));
        addRow(QStringLiteral("性别"),
               user.gender.value_or(QString()) == QLatin1String("1") ? QStringLiteral("男")
                                                                     : QStringLiteral("女"),
               QStringLiteral("修改"), run(&EditUserContent::modifyGender));
        addRow(QStringLiteral("生日"), TimeUtil::format(user.birthday.value_or(0), QStringLiteral("yyyy-MM-dd")),
               QStringLiteral("修改"), run(&EditUserContent::modifyBirthday));
        addRow(QStringLiteral("所在省市"), user.provinceCity.value_or(QString()), QStringLiteral("修改"),
               run(&EditUserContent::modifyProvinceCity));
    }

    void addRow(const QString& title, const QString& value, const QString& action, std::function<void()> tap,
                QWidget* trailing = nullptr) {
        AccountForm::addRow(_rows, title, value, action, std::move(tap), trailing);
    }

    // Runs after an accepted change and on a user event. The old rows go first, because build()
    // only appends.
    void rebuild() {
        AccountForm::clearRows(_rows);
        build();
    }

    // Read anew whenever an editor opens, so the input starts from the value Account holds then,
    // which can be newer than the row.
    static UserEntity user() { return Account::instance().user().value_or(UserEntity()); }

    // Makes the confirm callback for any text field. sender(&ProfileChange::nick) called with
    // "Lin" fills only nick, so the request body holds that single entry. The callback keeps the
    // member pointer and a weak reference, and drops the text if the dialog has closed.
    std::function<void(const QString&)> sender(std::optional<QString> ProfileChange::*field) {
        QPointer<EditUserContent> self(this);
        return [self, field](const QString& text) {
            if (!self) {
                return;
            }
            ProfileChange change;
            change.*field = text;
            ErrorZone::spawn(self->update(change));
        };
    }

    void modifyName() {
        SingleFieldDialog dialog;
        dialog.title = QStringLiteral("修改昵称");
        dialog.initialText = user().nick.value_or(QString());
        dialog.hintText = QStringLiteral("请输入新的昵称");
        dialog.maxLength = 12;
        dialog.onConfirm = sender(&ProfileChange::nick);
        dialog.show();
    }

    void modifyBio() {
        SingleFieldDialog dialog;
        dialog.title = QStringLiteral("修改个人简介");
        dialog.initialText = user().bio.value_or(QString());
        dialog.hintText = QStringLiteral("请输入个人简介");
        dialog.maxLength = 120;
        // An empty text is allowed here so that the user can remove the bio.
        dialog.allowEmpty = true;
        dialog.onConfirm = sender(&ProfileChange::bio);
        dialog.show();
    }

    void modifyGender() {
        // Runs parallel to the options below: the chosen index picks the code, so 女 at index 1
        // sends "2". Both lists must keep the same order.
        const QStringList codes = {QStringLiteral("1"), QStringLiteral("2")};
        SingleSelectionDialog dialog;
        dialog.title = QStringLiteral("修改性别");
        dialog.options = {QStringLiteral("男"), QStringLiteral("女")};
        // No code counts as male; a code of neither kind selects nothing.
        dialog.initialIndex = int(codes.indexOf(user().gender.value_or(QStringLiteral("1"))));
        const auto send = sender(&ProfileChange::gender);
        dialog.onConfirm = [send, codes](int index) {
            // indexOf() gives -1 for an unknown code, so the dialog can start with nothing
            // selected; an index outside the list sends nothing.
            if (index >= 0 && index < codes.size()) {
                send(codes[index]);
            }
        };
        dialog.show();
    }

    void modifyBirthday() {
        SelectDateDialog dialog;
        dialog.title = QStringLiteral("修改生日");
        // Uses the same unit as the value sent back on confirmation. A missing birthday starts the
        // picker at the epoch, the beginning of 1970 in UTC.
        dialog.initialDate = QDateTime::fromMSecsSinceEpoch(user().birthday.value_or(0));
        QPointer<EditUserContent> self(this);
        dialog.onConfirm = [self](const QDateTime& chosen) {
            if (!self) {
                return;
            }
            ProfileChange change;
            change.birthday = chosen.toMSecsSinceEpoch();
            ErrorZone::spawn(self->update(change));
        };
        dialog.show();
    }

    void modifyProvinceCity() {
        CityUtil::instance().loadProvinceCityList();
        SelectCityDialog dialog;
        dialog.title = QStringLiteral("修改城市");
        dialog.initialValue = user().provinceCity.value_or(QString());
        dialog.onConfirm = sender(&ProfileChange::provinceCity);
        dialog.show();
    }

    // The change is taken by value, since callers pass a local that can end before the request
    // does.
    QCoro::Task<void> update(ProfileChange change) {
        QPointer<EditUserContent> self(this);
        QCoro::Task<bool> changing = AccountForm::changeUserData(API::updateUserInfo(), change.body(),
                                                                 QPointer<QWidget>(this), [self] { self->rebuild(); });
        co_await std::move(changing);
    }

    QCoro::Task<void> pickAvatar() {
        QPointer<EditUserContent> self(this);
        FilePickerTypeGroup group;
        group.label = QStringLiteral("image");
        group.extensions = {QStringLiteral("png"), QStringLiteral("jpeg"), QStringLiteral("jpg")};
        const std::optional<QString> path = FilePicker::instance().openFile(group);
        // No path means that no file was chosen, so the flow ends without a message.
        if (!path) {
            co_return;
        }
        const QString file = *path;
        // Read on a worker thread so that a large picture or a slow disk does not freeze the
        // window; the dialog may close meanwhile, hence the check after the wait.
        QFuture<QByteArray> reading = QtConcurrent::run(readWholeFile, file);
        const QByteArray bytes = co_await reading;
        if (!self) {
            co_return;
        }
        ImageCropScaleDialog crop;
        crop.imageBytes = bytes;
        // Width equals height, so the avatar is cropped to a square.
        crop.aspectRatio = 1.0;
        crop.onCrop = [self](const QByteArray& jpeg) {
            if (self) {
                ErrorZone::spawn(self->uploadAvatar(jpeg));
            }
        };
        crop.show();
    }

    QCoro::Task<void> uploadAvatar(QByteArray jpeg) {
        QPointer<EditUserContent> self(this);
        const QString fileName = QStringLiteral("avatar_") + IDUtil::getId() + QStringLiteral(".jpg");
        const QString folder = QString::fromLatin1(EditUserDialog::stagingFolder);
        // Saving gives a path relative to the sandbox, while the upload is handed a file path, so
        // the next step resolves it to an absolute one.
        QCoro::Task<QString> saving =
            FileUtil::saveFileToSandBox(jpeg, fileName, folder, DirectoryType::temporary);
        const QString relative = co_await std::move(saving);
        QCoro::Task<QString> resolving =
            FileUtil::getAbsolutePathFromSandBox(relative, DirectoryType::temporary);
        const QString file = co_await std::move(resolving);

        QCoro::Task<void> showing = HUDUtil::showLoading();

        // The loading view appears only after the picture is staged, and the upload starts once it
        // is up.
        co_await std::move(showing);
        QnyResourceRequest request;
        request.resourceType = QStringLiteral("avatar");
        // A second id, separate from the one in the staged file's name.
        request.resourceId = IDUtil::getId();
        request.ext = QStringLiteral("jpg");
        request.file = file;
        request.mimeType = QStringLiteral("image/jpeg");
        request.uploadFailedText = uploadFailed;
        QCoro::Task<QnyResourceResult> uploading = QnyResourceUpload::run(std::move(request));
        const QnyResourceResult result = co_await std::move(uploading);
        // A failed upload ends here, before any profile change is sent, so the old avatar stays.
        if (!result.ok) {
            // Errors raised on this side close the loading view with the upload's own text.
            HUDUtil::showToast(result.raised ? uploadFailed : result.message);
            co_return;
        }
        // The upload itself does not need the dialog, but the change does. If the dialog has
        // closed, the key is dropped, the profile stays as it was, and the loading view is closed
        // here because update() is not reached.
        if (!self) {
            co_await HUDUtil::dismiss();
            co_return;
        }
        ProfileChange change;
        // The profile receives the key that the upload returned, not the picture or the local
        // path.
        change.avatar = result.key;
        QCoro::Task<void> updating = self->update(change);
        co_await std::move(updating);
    }

    QVBoxLayout* _rows = nullptr;
    EventSubscription _userUpdated;
};
} // namespace

QCoro::Task<void> EditUserDialog::show() {
    // The tag is the one the close button uses, so both must refer to EditUserDialog::tag.
    QCoro::Task<void> shown =
        AccountForm::show([] { return new EditUserContent; }, QString::fromLatin1(EditUserDialog::tag));
    co_await std::move(shown);
}
