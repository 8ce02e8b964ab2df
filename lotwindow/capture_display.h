// The last capture, large: its number, its net weight and its zone in words on the zone's
// colour, so that neither colour nor words alone carry it.
#pragma once

#include "capture_zone.h"

#include <QWidget>

class QLabel;

class CaptureDisplay : public QWidget {
public:
    explicit CaptureDisplay(QWidget* Parent = nullptr);

    void showCapture(const QString& Number, const QString& Net, const ZoneText& Zone);
    void clear();

    QString numberText() const;
    QString netText() const;
    QString zoneText() const;

private:
    QLabel* number;
    QLabel* net;
    QLabel* zone;
};
