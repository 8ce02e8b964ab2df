/*
 * Shows the latest capture in three large labels, with the zone in words on its tone's colour.
 * showCapture fills the labels and sets an accessible name joining the three texts. clear restores
 * the placeholders, and the text getters read back what is shown.
 */
#include "capture_display.h"

#include "capture_table.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {

QLabel* largeLabel(QWidget* Parent, int PointSize) {
    auto* label = new QLabel(Parent);
    QFont font = label->font();
    font.setPointSize(PointSize);
    font.setBold(true);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

CaptureDisplay::CaptureDisplay(QWidget* Parent) : QWidget(Parent) {
    number = largeLabel(this, 20);
    net = largeLabel(this, 40);
    zone = largeLabel(this, 24);
    // A minimum width keeps the zone box from resizing as its words change.
    zone->setMinimumWidth(180);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(number);
    // The net label takes the spare width through stretch factor 1.
    layout->addWidget(net, 1);
    layout->addWidget(zone);
    clear();
}

void CaptureDisplay::showCapture(const QString& Number, const QString& Net, const ZoneText& Zone) {
    number->setText(Number);
    net->setText(Net);
    zone->setText(QString::fromStdString(Zone.text));
    zone->setStyleSheet(QStringLiteral("color: white; background: %1; padding: 6px;")
                            .arg(toneColour(Zone.tone).name()));
    // The accessible name joins number, net and zone, so assistive tools read them together.
    setAccessibleName(Number + QStringLiteral("，") + Net + QStringLiteral("，") + zone->text());
}

void CaptureDisplay::clear() {
    number->setText(QStringLiteral("--"));
    net->setText(QStringLiteral("--"));
    zone->clear();
    // Clearing the style sheet drops the previous tone's background.
    zone->setStyleSheet(QString());
}

QString CaptureDisplay::numberText() const {
    return number->text();
}

QString CaptureDisplay::netText() const {
    return net->text();
}

QString CaptureDisplay::zoneText() const {
    return zone->text();
}
