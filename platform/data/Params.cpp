#include "platform/data/Params.h"

#include "platform/rt/Errors.h"

namespace data {

Param& Params::CreateParam(FieldType type, const QString& name) {
    if (Param* p = FindParam(name)) {
        p->SetDataType(type);
        return *p;
    }
    m_items.push_back(std::make_unique<Param>(name, type));
    return *m_items.back();
}

Param* Params::FindParam(const QString& name) {
    for (auto& p : m_items)
        if (p->Name().compare(name, Qt::CaseInsensitive) == 0) return p.get();
    return nullptr;
}

const Param* Params::FindParam(const QString& name) const {
    return const_cast<Params*>(this)->FindParam(name);
}

Param& Params::ParamByName(const QString& name) {
    if (Param* p = FindParam(name)) return *p;
    throw morvik::EDatabaseError(QStringLiteral("Parámetro '%1' no encontrado").arg(name));
}

wire::ParamList Params::ToWire() const {
    wire::ParamList out;
    out.reserve(int(m_items.size()));
    for (const auto& p : m_items)
        out.append({p->Name(), p->DataType(), p->Value()});
    return out;
}

QStringList Params::ParseNames(const QString& s) {
    QStringList names;
    const int n = int(s.size());
    int i = 0;
    auto isNameChar = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
    while (i < n) {
        const QChar c = s[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            const QChar q = c;
            ++i;
            while (i < n) {
                if (s[i] == q) {
                    if (i + 1 < n && s[i + 1] == q) {
                        i += 2;
                        continue;
                    }
                    break;
                }
                ++i;
            }
            ++i;
        } else if (c == QLatin1Char('-') && i + 1 < n && s[i + 1] == QLatin1Char('-')) {
            while (i < n && s[i] != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && s[i + 1] == QLatin1Char('*')) {
            i += 2;
            while (i + 1 < n && !(s[i] == QLatin1Char('*') && s[i + 1] == QLatin1Char('/')))
                ++i;
            i += 2;
        } else if (c == QLatin1Char(':')) {
            if (i + 1 < n && s[i + 1] == QLatin1Char(':')) {
                i += 2;
                while (i < n && isNameChar(s[i]))
                    ++i;
                continue;
            }
            int j = i + 1;
            while (j < n && isNameChar(s[j]))
                ++j;
            if (j > i + 1) {
                const QString name = s.mid(i + 1, j - i - 1);
                bool seen = false;
                for (const QString& k : names)
                    if (k.compare(name, Qt::CaseInsensitive) == 0) seen = true;
                if (!seen) names.append(name);
            }
            i = j;
        } else {
            ++i;
        }
    }
    return names;
}

void Params::SyncWith(const QString& statement) {
    const QStringList names = ParseNames(statement);
    std::vector<std::unique_ptr<Param>> kept;
    for (const QString& name : names) {
        std::unique_ptr<Param> found;
        for (auto& p : m_items)
            if (p && p->Name().compare(name, Qt::CaseInsensitive) == 0) found = std::move(p);
        kept.push_back(found ? std::move(found) : std::make_unique<Param>(name));
    }
    m_items = std::move(kept);
}

} // namespace data
