/*
 * Builds the lot set-up form: one grid row per field with a caption, the input, an optional extra
 * control and, for validated fields, a red error label. rows maps each input to the widgets shown
 * or hidden with it, and errors maps each LotField to the label showing its messages.
 * showFieldsInUse hides rows the chosen mode and tare method leave unused; form reads every input
 * back into a LotForm, and showErrors fills the labels from a validation result.
 */
#include "lot_setup_form.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Trimmed, so surrounding blanks never reach the form's values.
std::string text(const QLineEdit* Field) {
    return Field->text().trimmed().toStdString();
}

} // namespace

LotSetupForm::LotSetupForm(QWidget* Parent) : QWidget(Parent) {
    product = new QLineEdit(this);
    nominal = new QLineEdit(this);
    unit = new QComboBox(this);
    for (const char* name : {"g", "kg", "mg"})
        unit->addItem(QString::fromLatin1(name));
    tareMethod = new QComboBox(this);
    // Item order carries meaning: form casts the index straight to TareMethod, and showFieldsInUse
    // reads 1 as fixed tare and 2 as average tare.
    tareMethod->addItems({QStringLiteral("天平已去皮"), QStringLiteral("固定皮重"),
                          QStringLiteral("平均皮重（先称空包装）")});
    fixedTare = new QLineEdit(this);
    tareSamples = new QLineEdit(QString::number(MinimumTareSamples), this);
    mode = new QComboBox(this);
    // Index 0 is prepackage for both form and showFieldsInUse.
    mode->addItems({QStringLiteral("定量包装"), QStringLiteral("检重")});
    lotSize = new QLineEdit(this);
    plan = new QComboBox(this);
    // form casts the index back to PlanKind, so this order must follow the enum's values.
    for (const PlanKind kind :
         {PlanKind::nonDestructiveSingle, PlanKind::nonDestructiveDouble, PlanKind::destructive}) {
        const std::string_view name = planKindText(kind);
        plan->addItem(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    }
    lowerTolerance = new QLineEdit(this);
    upperTolerance = new QLineEdit(this);
    toleranceKind = new QComboBox(this);
    toleranceKind->addItems({QStringLiteral("绝对值"), QStringLiteral("%")});
    subgroupSize = new QLineEdit(QString::number(DefaultSubgroupSize), this);

    auto* grid = new QGridLayout;
    addRow(grid, QStringLiteral("产品名称"), product, LotField::product);
    addRow(grid, QStringLiteral("标称量 Qn / 目标值"), nominal, LotField::nominal, unit);
    // The unit is chosen beside the nominal quantity: its errors show there.
    errors[LotField::unit] = errors[LotField::nominal];
    plainRow(grid, QStringLiteral("净重"), tareMethod);
    addRow(grid, QStringLiteral("皮重"), fixedTare, LotField::fixedTare);
    addRow(grid, QStringLiteral("空包装个数"), tareSamples, LotField::tareSamples);
    plainRow(grid, QStringLiteral("模式"), mode);
    addRow(grid, QStringLiteral("批量"), lotSize, LotField::lotSize);
    plainRow(grid, QStringLiteral("抽样方案"), plan);
    addRow(grid, QStringLiteral("下公差"), lowerTolerance, LotField::lowerTolerance, toleranceKind);
    addRow(grid, QStringLiteral("上公差"), upperTolerance, LotField::upperTolerance);
    addRow(grid, QStringLiteral("子组大小"), subgroupSize, LotField::subgroupSize);
    grid->setColumnStretch(3, 1);

    start = new QPushButton(QStringLiteral("开始批次"), this);
    start->setDefault(true);
    connect(start, &QPushButton::clicked, this, [this] {
        if (onStart)
            onStart();
    });
    // Enter in any line edit, all of them made above, starts the lot too, but only while the start
    // button is enabled.
    for (QLineEdit* field : findChildren<QLineEdit*>())
        connect(field, &QLineEdit::returnPressed, this, [this] {
            if (onStart && start->isEnabled())
                onStart();
        });
    // A change of mode or tare method reshows rows at once; the constructor's last call sets the
    // first state.
    connect(mode, &QComboBox::currentIndexChanged, this, [this] { showFieldsInUse(); });
    connect(tareMethod, &QComboBox::currentIndexChanged, this, [this] { showFieldsInUse(); });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(start);
    layout->addLayout(buttons);
    layout->addStretch();
    showFieldsInUse();
}

void LotSetupForm::addRow(QGridLayout* Grid, const QString& Caption, QWidget* Field, LotField Id,
                          QWidget* Extra) {
    const int row = Grid->rowCount();
    auto* caption = new QLabel(Caption, this);
    caption->setBuddy(Field);
    Grid->addWidget(caption, row, 0);
    Grid->addWidget(Field, row, 1);
    if (Extra)
        Grid->addWidget(Extra, row, 2);
    // Red, and in words: the field's name goes with it for a screen reader.
    auto* error = new QLabel(this);
    error->setStyleSheet(QStringLiteral("color: #b00020;"));
    error->setWordWrap(true);
    Grid->addWidget(error, row, 3);
    // The unit's choice shares the nominal's row; its errors go to the nominal's.
    if (!errors.count(Id))
        errors[Id] = error;
    // Caption, input, extra control and error label are kept together so showFieldsInUse hides
    // them as one.
    rows[Field] = {Field, caption, error};
    if (Extra)
        rows[Field].push_back(Extra);
}

void LotSetupForm::plainRow(QGridLayout* Grid, const QString& Caption, QWidget* Field) {
    const int row = Grid->rowCount();
    auto* caption = new QLabel(Caption, this);
    caption->setBuddy(Field);
    Grid->addWidget(caption, row, 0);
    Grid->addWidget(Field, row, 1);
    // No error label: messages for these fields have nowhere to go.
    rows[Field] = {Field, caption};
}

void LotSetupForm::showFieldsInUse() {
    // Example: checkweigh with fixed tare shows the tare, tolerance and subgroup rows and hides
    // tare samples, lot size and plan. Rows not named here always show.
    const bool prepackage = mode->currentIndex() == 0;
    const int tare = tareMethod->currentIndex();
    auto show = [this](QWidget* Field, bool Shown) {
        for (QWidget* part : rows[Field])
            part->setVisible(Shown);
    };
    show(fixedTare, tare == 1);
    show(tareSamples, tare == 2);
    show(lotSize, prepackage);
    show(plan, prepackage);
    show(lowerTolerance, !prepackage);
    show(upperTolerance, !prepackage);
    show(subgroupSize, !prepackage);
}

LotForm LotSetupForm::form() const {
    LotForm form;
    form.product = text(product);
    form.nominal = text(nominal);
    form.unit = unit->currentText().toStdString();
    form.tareMethod = static_cast<TareMethod>(tareMethod->currentIndex());
    form.fixedTare = text(fixedTare);
    form.tareSamples = text(tareSamples);
    form.mode = mode->currentIndex() == 0 ? LotMode::prepackage : LotMode::checkweigh;
    form.lotSize = text(lotSize);
    form.plan = static_cast<PlanKind>(plan->currentIndex());
    form.lowerTolerance = text(lowerTolerance);
    form.upperTolerance = text(upperTolerance);
    form.toleranceKind =
        toleranceKind->currentIndex() == 0 ? ToleranceKind::absolute : ToleranceKind::percent;
    form.subgroupSize = text(subgroupSize);
    return form;
}

void LotSetupForm::showErrors(const std::vector<FieldError>& Errors) {
    // Every label is cleared first; nominal and unit share one, which is simply cleared twice.
    for (auto& [field, label] : errors) {
        label->clear();
        label->setAccessibleName(QString());
    }
    for (const FieldError& error : Errors) {
        // at throws std::out_of_range for a field with no label. Messages landing on one label are
        // joined with ；, e.g. a nominal and a unit error; the accessible name mirrors the text.
        QLabel* label = errors.at(error.field);
        const QString message = QString::fromStdString(error.message);
        label->setText(label->text().isEmpty() ? message : label->text() + "；" + message);
        label->setAccessibleName(label->text());
    }
}

QString LotSetupForm::errorText(LotField Field) const {
    const auto found = errors.find(Field);
    // Empty for a field without an error label.
    return found == errors.end() ? QString() : found->second->text();
}
