// The set-up of a new lot: the fields of LotForm, each with its error beside it, and the
// automatic capture's threshold, band and run length.
#pragma once

#include "lot_settings.h"

#include <QWidget>
#include <functional>
#include <map>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QGridLayout;

class LotSetupForm : public QWidget {
public:
    explicit LotSetupForm(QWidget* Parent = nullptr);

    LotForm form() const;
    // Shows each error beside its field and clears the others.
    void showErrors(const std::vector<FieldError>& Errors);
    // The text beside Field, empty when it has none.
    QString errorText(LotField Field) const;

    // The fields, for the operator and for tests.
    QLineEdit* product;
    QLineEdit* nominal;
    QComboBox* unit;
    QComboBox* tareMethod;
    QLineEdit* fixedTare;
    QLineEdit* tareSamples;
    QComboBox* mode;
    QLineEdit* lotSize;
    QComboBox* plan;
    QLineEdit* lowerTolerance;
    QLineEdit* upperTolerance;
    QComboBox* toleranceKind;
    QLineEdit* subgroupSize;
    QPushButton* start;

    // "开始批次", or Enter in a field.
    std::function<void()> onStart;

private:
    void addRow(QGridLayout* Grid, const QString& Caption, QWidget* Field, LotField Id,
                QWidget* Extra = nullptr);
    void plainRow(QGridLayout* Grid, const QString& Caption, QWidget* Field);
    // Only the fields the mode and the tare method use are shown.
    void showFieldsInUse();

    std::map<LotField, QLabel*> errors;
    std::map<QWidget*, std::vector<QWidget*>> rows;
};
