#pragma once
// A plain element tree for the stored layout: attributes keep their order, so what the reader
// does not understand can be written back as it came.
#include <QList>
#include <QPair>
#include <QString>

namespace report {

struct XmlNode {
    QString name;
    QList<QPair<QString, QString>> attrs;
    QList<XmlNode> children;

    QString Attr(const QString& key, const QString& def = QString()) const;
    bool Has(const QString& key) const;
    void Set(const QString& key, const QString& value); // replaces or appends
    void Remove(const QString& key);

    // Raises report::EReportError (with the line) on malformed text.
    static XmlNode Parse(const QString& text);
    // The stored form: UTF-8 declaration, CR LF and quotes written as character references.
    QString Serialize() const;
    // The attributes as they stand in a start tag (` a="v" b="w"`), escaped as Serialize does.
    QString AttrText() const;
};

} // namespace report
