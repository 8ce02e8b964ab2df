// The lot's captures as rows for a table view: number, time, gross, tare, net, zone, void. A
// model over the captures, so that a lot of ten thousand opens without a widget per cell.
#pragma once

#include "capture_zone.h"
#include "lot_capture.h"

#include <QAbstractTableModel>
#include <optional>
#include <vector>

class CaptureTable : public QAbstractTableModel {
public:
    explicit CaptureTable(QObject* Parent = nullptr);

    void reset(const LotSettings& Settings, const std::vector<LotCapture>* Captures);
    // The capture at Row was added or changed.
    void rowAdded();
    void rowChanged(int Row);

    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;

private:
    const std::vector<LotCapture>* captures = nullptr;
    std::optional<ZoneJudge> zones;
    QString unit;
};

// The colour a tone is shown in, with the zone's words beside it.
QColor toneColour(ZoneTone Tone);
