#include "platform/report/DialogPage.h"

#include "platform/rt/Dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace report {

namespace {
// Dates of the stored form are day counts since 1899-12-30.
const QDate kEpoch(1899, 12, 30);
} // namespace

DialogControl::Type DialogControl::ControlType() const {
    const QString& c = m_className;
    if (c == QLatin1String("TfrxLabelControl")) return Type::Label;
    if (c == QLatin1String("TfrxEditControl") || c == QLatin1String("TfrxMemoControl")) return Type::Edit;
    if (c == QLatin1String("TfrxComboBoxControl")) return Type::ComboBox;
    if (c == QLatin1String("TfrxCheckBoxControl")) return Type::CheckBox;
    if (c == QLatin1String("TfrxDateEditControl")) return Type::DateEdit;
    if (c == QLatin1String("TfrxButtonControl") || c == QLatin1String("TfrxBitBtnControl"))
        return Type::Button;
    return Type::Other;
}

QVariant DialogControl::Value(const QString& p) const {
    if (p.compare(QLatin1String("Text"), Qt::CaseInsensitive) == 0)
        return ControlType() == Type::ComboBox && ItemIndex >= 0 && Text.isEmpty() ? Items.value(ItemIndex)
                                                                                   : Text;
    if (p.compare(QLatin1String("Checked"), Qt::CaseInsensitive) == 0) return Checked;
    if (p.compare(QLatin1String("Date"), Qt::CaseInsensitive) == 0)
        return Date.isValid() ? QVariant(QDateTime(Date, QTime(0, 0))) : QVariant();
    if (p.compare(QLatin1String("ItemIndex"), Qt::CaseInsensitive) == 0) return ItemIndex;
    if (p.compare(QLatin1String("Caption"), Qt::CaseInsensitive) == 0) return Caption;
    return QVariant();
}

bool DialogControl::ReadAttr(const QString& key, const QString& value) {
    if (ReadPlace(key, value, Left, Top, Width, Height)) return true;
    if (key == QLatin1String("Caption"))
        Caption = value;
    else if (key == QLatin1String("Text"))
        Text = value;
    else if (key == QLatin1String("Items.Text")) {
        QString t = value;
        Items = t.replace(QLatin1String("\r\n"), QLatin1String("\n"))
                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    } else if (key == QLatin1String("ItemIndex"))
        ItemIndex = int(ReadInt(key, value, -1, -1, 100000));
    else if (key == QLatin1String("Checked"))
        Checked = ParseBool(value);
    else if (key == QLatin1String("Date")) {
        // A time of day is dropped first, so a fraction of the first day is no date, as written.
        const qint64 days = qint64(ReadFloat(key, value, 0, -700000, 3000000));
        Date = days ? kEpoch.addDays(days) : QDate();
    } else if (key == QLatin1String("ModalResult"))
        ModalResult = int(ReadInt(key, value, 0, 0, 100));
    else
        return Component::ReadAttr(key, value);
    return true;
}

void DialogControl::WriteAttrs(XmlNode& n) const {
    Component::WriteAttrs(n);
    if (Left) n.Set(QStringLiteral("Left"), FormatNumber(Left));
    if (Top) n.Set(QStringLiteral("Top"), FormatNumber(Top));
    if (Width) n.Set(QStringLiteral("Width"), FormatNumber(Width));
    if (Height) n.Set(QStringLiteral("Height"), FormatNumber(Height));
    if (!Caption.isEmpty()) n.Set(QStringLiteral("Caption"), Caption);
    if (Checked) n.Set(QStringLiteral("Checked"), FormatBool(true));
    if (Date.isValid()) n.Set(QStringLiteral("Date"), QString::number(kEpoch.daysTo(Date)));
    if (ItemIndex >= 0) n.Set(QStringLiteral("ItemIndex"), QString::number(ItemIndex));
    if (!Items.isEmpty()) n.Set(QStringLiteral("Items.Text"), Items.join(QLatin1String("\r\n")));
    if (ModalResult) n.Set(QStringLiteral("ModalResult"), QString::number(ModalResult));
    if (!Text.isEmpty()) n.Set(QStringLiteral("Text"), Text);
}

DialogControl* DialogPage::FindControl(const QString& name) const {
    for (const auto& c : Controls)
        if (c->Name.compare(name, Qt::CaseInsensitive) == 0) return c.get();
    return nullptr;
}

bool DialogPage::ReadAttr(const QString& key, const QString& value) {
    if (key == QLatin1String("Caption"))
        Caption = value;
    else if (key == QLatin1String("Width"))
        Width = ReadLength(key, value, 300);
    else if (key == QLatin1String("Height"))
        Height = ReadLength(key, value, 200);
    else
        return Component::ReadAttr(key, value);
    return true;
}

void DialogPage::WriteAttrs(XmlNode& n) const {
    Component::WriteAttrs(n);
    if (!Caption.isEmpty()) n.Set(QStringLiteral("Caption"), Caption);
    n.Set(QStringLiteral("Height"), FormatNumber(Height));
    n.Set(QStringLiteral("Width"), FormatNumber(Width));
}

bool DialogPage::ReadChild(const XmlNode& child) {
    if (!child.name.endsWith(QLatin1String("Control"))) return false;
    auto c = std::make_unique<DialogControl>(child.name);
    c->Read(child);
    Controls.push_back(std::move(c));
    return true;
}

void DialogPage::WriteChildren(XmlNode& n) const {
    for (const auto& c : Controls)
        n.children.append(c->Write());
}

DialogAnswers::DialogAnswers(const DialogPage& page) {
    setObjectName(page.Name);
    for (const auto& c : page.Controls) {
        switch (c->ControlType()) {
        case DialogControl::Type::Edit:
        case DialogControl::Type::ComboBox:
            setProperty(c->Name.toUtf8().constData(), c->Value(QStringLiteral("Text")));
            break;
        case DialogControl::Type::CheckBox:
            setProperty(c->Name.toUtf8().constData(), c->Checked);
            break;
        case DialogControl::Type::DateEdit:
            setProperty(c->Name.toUtf8().constData(), c->Date);
            break;
        default:
            break;
        }
    }
}

bool DialogPage::Show() {
    using T = DialogControl::Type;
    // With no one to ask (the command line's service), the page's own values stand.
    if (dynamic_cast<morvik::ConsoleDialogs*>(&morvik::Dialogs::Instance())) return true;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        DialogAnswers answers(*this);
        if (morvik::Dialogs::Instance().ExecModal(Name, &answers) != 1) return false;
        for (const auto& c : Controls) {
            const QVariant v = answers.property(c->Name.toUtf8().constData());
            if (!v.isValid()) continue;
            if (c->ControlType() == T::CheckBox)
                c->Checked = v.toBool();
            else if (c->ControlType() == T::DateEdit)
                c->Date = v.toDate();
            else if (c->ControlType() == T::Edit || c->ControlType() == T::ComboBox) {
                c->Text = v.toString();
                if (c->ControlType() == T::ComboBox) c->ItemIndex = int(c->Items.indexOf(c->Text));
            }
        }
        return true;
    }
    QDialog dialog;
    dialog.setObjectName(Name);
    dialog.setWindowTitle(Caption.isEmpty() ? Name : Caption);
    dialog.resize(int(Width), int(Height));
    bool anyButton = false;
    for (const auto& c : Controls) {
        QWidget* w = nullptr;
        switch (c->ControlType()) {
        case T::Label:
            w = new QLabel(c->Caption, &dialog);
            break;
        case T::Edit:
            w = new QLineEdit(c->Text, &dialog);
            break;
        case T::ComboBox: {
            auto* cb = new QComboBox(&dialog);
            cb->addItems(c->Items);
            cb->setCurrentIndex(c->ItemIndex);
            w = cb;
            break;
        }
        case T::CheckBox: {
            auto* cb = new QCheckBox(c->Caption, &dialog);
            cb->setChecked(c->Checked);
            w = cb;
            break;
        }
        case T::DateEdit: {
            auto* de = new QDateEdit(c->Date.isValid() ? c->Date : QDate::currentDate(), &dialog);
            de->setCalendarPopup(true);
            w = de;
            break;
        }
        case T::Button: {
            auto* b = new QPushButton(c->Caption, &dialog);
            anyButton = true;
            const int result = c->ModalResult;
            QObject::connect(b, &QPushButton::clicked, &dialog, [&dialog, result] {
                if (result == 1) dialog.accept();
                if (result == 2) dialog.reject();
            });
            w = b;
            break;
        }
        default:
            break;
        }
        if (!w) continue;
        w->setObjectName(c->Name);
        w->setGeometry(int(c->Left), int(c->Top), std::max(10, int(c->Width)), std::max(10, int(c->Height)));
    }
    if (!anyButton) {
        // A page without buttons still needs a way on.
        auto* ok = new QPushButton(QStringLiteral("Aceptar"), &dialog);
        ok->setGeometry(int(Width) - 90, int(Height) - 34, 80, 26);
        QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    }
    if (morvik::Dialogs::Instance().ExecModal(Name, &dialog) != 1) return false;
    for (const auto& c : Controls) {
        QWidget* w = dialog.findChild<QWidget*>(c->Name);
        if (auto* e = qobject_cast<QLineEdit*>(w)) c->Text = e->text();
        if (auto* cb = qobject_cast<QComboBox*>(w)) {
            c->ItemIndex = cb->currentIndex();
            c->Text = cb->currentText();
        }
        if (auto* ch = qobject_cast<QCheckBox*>(w)) c->Checked = ch->isChecked();
        if (auto* de = qobject_cast<QDateEdit*>(w)) c->Date = de->date();
    }
    return true;
}

} // namespace report
