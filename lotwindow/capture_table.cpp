/*
 * A Qt table model over a lot's capture vector, read through a pointer; each cell is computed on
 * demand from its capture and a ZoneJudge built from the lot settings. The owner calls reset when
 * the lot changes, rowAdded after appending a capture and rowChanged after editing one, since the
 * model cannot see the vector change. toneColour gives each zone tone's colour.
 */
#include "capture_table.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <iterator>

namespace {

const char* const Headers[] = {"序号", "时间", "毛重", "皮重", "净重", "区域", "作废原因"};

QString timeText(std::chrono::system_clock::time_point Time) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

QColor toneColour(ZoneTone Tone) {
    switch (Tone) {
    case ZoneTone::good:
        return QColor(0x1b, 0x7f, 0x3a);
    case ZoneTone::warning:
        return QColor(0xc7, 0x7c, 0x00);
    case ZoneTone::bad:
        return QColor(0xc6, 0x28, 0x28);
    case ZoneTone::neutral:
        break;
    }
    return QColor(0x55, 0x55, 0x55);
}

CaptureTable::CaptureTable(QObject* Parent) : QAbstractTableModel(Parent) {}

void CaptureTable::reset(const LotSettings& Settings, const std::vector<LotCapture>* Captures) {
    beginResetModel();
    // Only the pointer is kept: the vector must outlive the model or be replaced by another reset.
    captures = Captures;
    // emplace replaces any previous judge, so the zones follow the new settings.
    zones.emplace(Settings);
    const std::string_view name = massUnitText(Settings.unit);
    unit = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    endResetModel();
}

void CaptureTable::rowAdded() {
    // The vector must already hold the new capture: the inserted row is the last index of its
    // current size.
    const int row = rowCount() - 1;
    beginInsertRows({}, row, row);
    endInsertRows();
}

void CaptureTable::rowChanged(int Row) {
    emit dataChanged(index(Row, 0), index(Row, columnCount() - 1));
}

int CaptureTable::rowCount(const QModelIndex& Parent) const {
    return Parent.isValid() || !captures ? 0 : static_cast<int>(captures->size());
}

int CaptureTable::columnCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : static_cast<int>(std::size(Headers));
}

QVariant CaptureTable::data(const QModelIndex& Index, int Role) const {
    // Guards a model not yet reset and an index beyond the vector's current size.
    if (!captures || !Index.isValid() || Index.row() >= rowCount())
        return {};
    const LotCapture& capture = (*captures)[static_cast<std::size_t>(Index.row())];
    // The zone is judged on every call, not stored, so a judge rebuilt by reset applies at once.
    const ZoneText zone = zones->of(capture);
    if (Role == Qt::DisplayRole) {
        switch (Index.column()) {
        case 0:
            // Tare weighings carry a prefix so their numbers are told apart from package numbers.
            return (capture.kind == CaptureKind::tare ? QStringLiteral("空包装 ") : QString()) +
                   QString::number(capture.number);
        case 1:
            return timeText(capture.time);
        case 2:
            return QString::fromStdString(capture.gross.text()) + ' ' + unit;
        case 3:
            return QString::fromStdString(capture.tare.text()) + ' ' + unit;
        case 4:
            return QString::fromStdString(capture.net.text()) + ' ' + unit;
        case 5:
            return QString::fromStdString(zone.text);
        case 6:
            return capture.voided
                       ? QStringLiteral("作废：") + QString::fromStdString(capture.voidReason)
                       : QString();
        }
    }
    // A voided capture's zone keeps the default colour; the font role marks it instead.
    if (Role == Qt::ForegroundRole && Index.column() == 5 && !capture.voided)
        return toneColour(zone.tone);
    if (Role == Qt::FontRole && capture.voided) {
        QFont font;
        // Every column but the void reason is struck out.
        font.setStrikeOut(Index.column() != 6);
        return font;
    }
    // The weight columns 2 to 4 align right so their digits line up.
    if (Role == Qt::TextAlignmentRole && Index.column() >= 2 && Index.column() <= 4)
        return QVariant(static_cast<int>(Qt::AlignRight | Qt::AlignVCenter));
    return {};
}

QVariant CaptureTable::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole || Section < 0 ||
        Section >= columnCount())
        return {};
    // Section has been range-checked against columnCount, which is the size of Headers.
    return QString::fromUtf8(Headers[Section]);
}
