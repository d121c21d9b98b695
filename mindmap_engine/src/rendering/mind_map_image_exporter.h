#pragma once
// Renders a whole document, every node expanded, into one PNG picture.
#include "mindmap_engine/src/i18n/mind_map_strings.h"
#include "mindmap_engine/src/layout/layout_engine.h"
#include "mindmap_engine/src/models/mind_map_data.h"
#include "mindmap_engine/src/rendering/paint_utils.h"

#include <QByteArray>
#include <QRectF>
#include <QSet>
#include <QCoro/QCoroTask>
#include <exception>
#include <optional>

namespace mindmap {

class MindMapImageTooLargeException final : public std::exception {
public:
    static const MindMapImageTooLargeException& instance();
    const char* what() const noexcept override { return "MindMapImageTooLargeException"; }
};

class MindMapImageNotReadyException final : public std::exception {
public:
    static const MindMapImageNotReadyException& instance();
    const char* what() const noexcept override { return "MindMapImageNotReadyException"; }
};

struct MindMapImageLayout {
    MindMapData data;
    LayoutMapPtr layouts;
    QRectF bounds;
    int width = 0;
    int height = 0;
    double scale = 1;
};

// What the view knows of the node images: the decoded ones and those that failed to load.
// No view (nullopt) means none will ever load.
struct ExportImages {
    ImageMap loaded;
    QSet<QString> failedUrls;
};

class MindMapImageExporter {
public:
    static constexpr double margin = 24;
    static constexpr double maxPixelRatio = 2;
    static constexpr double maxSide = 16384;
    static constexpr double maxPixels = 24'000'000;

    // Throws std::invalid_argument for bounds that give no picture and
    // MindMapImageTooLargeException past the limits.
    static MindMapImageLayout measure(const MindMapData& data);
    // Measures, collects the bitmaps and rasterises on a worker over copies of its inputs.
    // A URL still loading fails the export as not ready before anything is drawn; failed
    // and blank URLs, and every URL when images is none, are drawn as placeholders.
    static QCoro::Task<QByteArray> encode(MindMapData data, std::optional<ExportImages> images,
                                          const MindMapStrings& strings);
    // The synchronous body of encode.
    static QByteArray render(const MindMapData& data, const std::optional<ExportImages>& images,
                             const MindMapStrings& strings);
    static NodePtr expand(const NodePtr& node);
    // One handle per URL of the laid-out nodes' images, copied from the view's bitmaps;
    // throws MindMapImageNotReadyException for a URL still loading.
    static ImageMap collectImages(const MindMapImageLayout& layout, const std::optional<ExportImages>& images);
};

} // namespace mindmap
