#pragma once
// A report's dialog page: labels, edits, combo boxes, check boxes, date edits and buttons the
// user fills in before the report prepares. It is shown modally through the Dialogs service,
// by the page's name; expressions and the script read the values as Control.Text, .Checked,
// .Date and .ItemIndex.
#include "platform/report/Component.h"

#include <QDate>
#include <QObject>
#include <QVariant>

namespace report {

class DialogControl : public Component {
public:
    explicit DialogControl(QString className) : Component(std::move(className)) {}
    enum class Type { Label, Edit, ComboBox, CheckBox, DateEdit, Button, Other };
    Type ControlType() const;
    double Left = 0, Top = 0, Width = 0, Height = 0;
    QString Caption, Text;
    QStringList Items;
    int ItemIndex = -1;
    bool Checked = false;
    QDate Date;
    int ModalResult = 0; // buttons: 1 accepts, 2 cancels

    // Text, Checked, Date, ItemIndex (and Caption); invalid for another name.
    QVariant Value(const QString& property) const;

protected:
    bool ReadAttr(const QString& key, const QString& value) override;
    void WriteAttrs(XmlNode& node) const override;
};

class DialogPage : public Component {
public:
    DialogPage() : Component(QStringLiteral("TfrxDialogPage")) {}
    QString Caption;
    double Width = 300, Height = 200;
    std::vector<std::unique_ptr<DialogControl>> Controls;
    DialogControl* FindControl(const QString& name) const;

    // Shows the page through the Dialogs service; false when the user cancelled it. Without a
    // widget application the service gets a DialogAnswers object to answer by properties.
    bool Show();

protected:
    bool ReadAttr(const QString& key, const QString& value) override;
    void WriteAttrs(XmlNode& node) const override;
    bool ReadChild(const XmlNode& child) override;
    void WriteChildren(XmlNode& node) const override;
};

// What a scripted Dialogs service answers a dialog page with: a property per control, named after
// it, holding its value (text, check state, date or item index); they start as the page holds them.
class DialogAnswers : public QObject {
public:
    explicit DialogAnswers(const DialogPage& page);
};

} // namespace report
