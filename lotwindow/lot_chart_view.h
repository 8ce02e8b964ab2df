// The lot's chart on screen: the histogram of the nets, or the x̄–R chart.
#pragma once

#include "lot_summary.h"

#include <QWidget>

class LotChartView : public QWidget {
public:
    explicit LotChartView(QWidget* Parent = nullptr);
    void setSummary(const LotSummary& Summary, LotMode Mode, const QString& Unit);

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    LotSummary summary;
    LotMode mode = LotMode::prepackage;
    QString unit;
};
