/*
 * Chooses the picture file's name and renders a widget into bytes. SVG goes through a generator
 * sized to the widget, PNG comes from a grab of it, and suffixes are compared without regard to
 * case.
 */
#include "chart_image.h"

#include <QBuffer>
#include <QPainter>
#include <QPixmap>
#include <QSvgGenerator>
#include <QWidget>

namespace {

bool endsWithNoCase(const std::string& Text, const std::string& Suffix) {
    if (Text.size() < Suffix.size())
        return false;
    return QString::fromLatin1(Text.substr(Text.size() - Suffix.size()))
               .compare(QString::fromLatin1(Suffix), Qt::CaseInsensitive) == 0;
}

} // namespace

std::string chartImagePath(const std::string& Chosen) {
    if (endsWithNoCase(Chosen, ".png") || endsWithNoCase(Chosen, ".svg"))
        return Chosen;
    return Chosen + ".png";
}

std::string chartImageBytes(QWidget& Widget, const std::string& Path) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (endsWithNoCase(Path, ".svg")) {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(Widget.size());
        // The view box matches the size, so the SVG's coordinates are the widget's pixels.
        svg.setViewBox(QRect(QPoint(0, 0), Widget.size()));
        svg.setTitle(Widget.windowTitle());
        QPainter painter(&svg);
        Widget.render(&painter);
    } else if (!Widget.grab().save(&buffer, "PNG")) {
        return {};
    }
    return bytes.toStdString();
}
