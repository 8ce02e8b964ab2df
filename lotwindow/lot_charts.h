// The lot's charts, painted with QPainter into a rectangle: on screen and in the report alike.
// Values are doubles here: a chart is read by eye, the verdict never from it.
#pragma once

#include "checkweigh.h"

#include <QColor>
#include <QRectF>
#include <QString>
#include <vector>

class QPainter;

struct ChartLine {
    double value = 0;
    QString label;
    QColor colour;
};

// The nets in bins of a round width, with a vertical line at each of Lines (Qn, Qn − T,
// Qn − 2T).
void drawHistogram(QPainter& Painter, const QRectF& Area, const std::vector<double>& Values,
                   const std::vector<ChartLine>& Lines, const QString& Unit);

// The subgroups' means above, their ranges below, with centre lines and limits; a point outside
// the limits or breaking a Western Electric rule is drawn as a red square and numbered.
void drawControlChart(QPainter& Painter, const QRectF& Area, const ControlChart& Chart,
                      const QString& Unit);
