#pragma once
// The detail text of a venue, service, voucher or activity: the server's HTML cleaned, turned
// into a read-only rich-text document with safe links and pictures that open the viewer; the
// plain text when the conversion fails.
#include "platform/rich_text/rich_text_document.h"

#include <QHash>
#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class RichTextEditor;

// Image embeds of the detail text: the picture at full width, a click opens the viewer.
class _YouthRemoteImageEmbedBuilder {
public:
    static constexpr const char* key = "image";
    static QString toPlainText() { return QStringLiteral("[图片]"); }
    // "查看详情图片", or "详情图片暂不可用" for an empty address (then not clickable).
    static QString labelFor(const QString& address);
};

class YouthRichText : public QWidget {
    Q_OBJECT
public:
    explicit YouthRichText(const QString& html = {}, QWidget* parent = nullptr);
    ~YouthRichText() override;
    // Converts again only when the text differs.
    void setHtml(const QString& html);

    // The four clean-up patterns, in one pass each; linear in the text's length.
    static QString _sanitize(const QString& html);
    // Opens http, https and mailto addresses; toasts "链接地址不可用" for any other.
    static void _launchSafeUrl(const QString& url);
    static RichTextStyles _desktopStyles();

    RichTextEditor* editor() const { return _editor; }
    RichTextDocument* document() const { return _document.get(); }
    // The fallback's text, empty unless the conversion failed.
    QString plainText() const;
    bool showsNothing() const { return !_document && plainText().isEmpty(); }
    // The image addresses of the document, in order.
    QStringList imageAddresses() const;
    // What a click on the embed at that offset does.
    void activateEmbedAt(int position);

    // The system's URL opener for mailto (QDesktopServices by default; tests record).
    static std::function<bool(const QUrl&)>& mailOpener();

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _parse();
    void _showImagePreview(const QString& address);
    void loadImage(const QString& address);
    void fitHeight();

    QString _html;
    bool _parsed = false;
    std::unique_ptr<RichTextDocument> _document;
    RichTextEditor* _editor = nullptr;
    QLabel* _plain = nullptr;
    std::shared_ptr<QHash<QString, QImage>> _images;
};

// A cover and album pictures: up to three sharing the width, a scrolling strip from four.
class YouthMediaGallery : public QWidget {
    Q_OBJECT
public:
    YouthMediaGallery(const QStringList& addresses, int height, const QString& unavailableText, QWidget* parent = nullptr);
    // Trimmed, blanks and repeats dropped, order kept.
    static QStringList _images(const QStringList& addresses);
    // Each picture's width for the available width and the picture count.
    static double pictureWidth(double availableWidth, int count);

    QStringList addresses() const { return _addresses; }
    QList<QWidget*> pictures() const { return _pictures; }
    bool isStrip() const { return _addresses.size() > 3; }
    void _showPreview(int index) const;

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void place();
    QStringList _addresses;
    int _height;
    QList<QWidget*> _pictures;
    QWidget* _strip = nullptr;
    class QScrollArea* _scroll = nullptr;
};
