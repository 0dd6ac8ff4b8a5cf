#pragma once
// A multi-line text box bound to a memo or text field, with a vertical scroll bar. Any change of
// its text (typed or set by code) puts the dataset into edit mode and reaches the field on
// focus loss or post.
#include "platform/ui/FieldDataLink.h"

#include <QColor>
#include <QPlainTextEdit>

namespace ui {

class TDBMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TDBMemo(QWidget* parent = nullptr);

    data::DataSource* DataSource() const { return m_link.DataSource(); }
    void SetDataSource(data::DataSource* source) { m_link.SetDataSource(source); }
    const QString& DataField() const { return m_link.DataField(); }
    void SetDataField(const QString& name) { m_link.SetDataField(name); }
    data::Field* Field() const { return m_link.Field(); }

    QString Text() const { return toPlainText(); }
    void SetText(const QString& text) { setPlainText(text); }
    // The caret as a character offset from the start of the text.
    int SelStart() const;
    void SetSelStart(int position);

    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly);
    QColor Color() const;
    void SetColor(const QColor& color);

    void UpdateRecord();
    bool Modified() const { return m_modified; }

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    void LoadFromField();
    void TextChanged();
    void ApplyReadOnly();

    FieldDataLink m_link;
    bool m_readOnly = false;
    bool m_modified = false;
    bool m_loading = false;
    bool m_writing = false;
};

} // namespace ui
