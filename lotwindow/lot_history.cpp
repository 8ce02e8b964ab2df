/*
 * Shows the given lots in a modal dialog and returns the id of the one picked, or nothing. The
 * table has one read-only row per entry in Lots' order, selected as whole rows, with the first
 * preselected; Open or a double-click accepts, Close rejects.
 */
#include "lot_history.h"

#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

std::optional<std::int64_t> chooseLot(QWidget* Parent, const std::vector<LotListEntry>& Lots) {
    QDialog dialog(Parent);
    dialog.setWindowTitle(QStringLiteral("历史批次"));
    auto* table = new QTableWidget(static_cast<int>(Lots.size()), 4, &dialog);
    table->setHorizontalHeaderLabels({QStringLiteral("编号"), QStringLiteral("产品"),
                                      QStringLiteral("开始时间"), QStringLiteral("结论")});
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    for (std::size_t i = 0; i < Lots.size(); ++i) {
        const LotListEntry& entry = Lots[i];
        // The opening time is shown in local time, to the second, from its milliseconds since the
        // epoch.
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(entry.opened.time_since_epoch())
                .count();
        const int row = static_cast<int>(i);
        table->setItem(row, 0, new QTableWidgetItem(QString::number(entry.id)));
        table->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(entry.product)));
        table->setItem(row, 2,
                       new QTableWidgetItem(QDateTime::fromMSecsSinceEpoch(ms).toString(
                           QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
        // An open lot has no verdict yet, so it shows 未结束 in its place.
        table->setItem(row, 3,
                       new QTableWidgetItem(entry.closed ? QString::fromStdString(entry.verdict)
                                                         : QStringLiteral("未结束")));
    }
    table->resizeColumnsToContents();
    if (!Lots.empty())
        table->selectRow(0);
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(QStringLiteral("打开"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(table, &QTableWidget::cellDoubleClicked, &dialog, &QDialog::accept);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(table);
    layout->addWidget(buttons);
    dialog.resize(560, 400);
    // Cancelled, nothing current or no lots give nullopt; otherwise the current row indexes Lots
    // directly, as the table is never sorted. The table belongs to the stack dialog, so it is
    // still alive here.
    if (dialog.exec() != QDialog::Accepted || table->currentRow() < 0 || Lots.empty())
        return std::nullopt;
    return Lots[static_cast<std::size_t>(table->currentRow())].id;
}
