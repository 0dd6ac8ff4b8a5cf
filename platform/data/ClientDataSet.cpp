#include "platform/data/ClientDataSet.h"

#include "platform/rt/Errors.h"
#include "wire/Codec.h"

#include <QSet>
#include <utility>

namespace data {

using morvik::EDatabaseError;

ClientDataSet::ClientDataSet(const QString& name) : DataSet(name) {}

void ClientDataSet::SetCommandText(const QString& text) {
    m_commandText = text;
    if (!text.trimmed().isEmpty()) m_params.SyncWith(text);
}

QStringList ClientDataSet::SQL() const {
    if (m_commandText.isEmpty()) return {};
    return m_commandText.split(QLatin1Char('\n'));
}

void ClientDataSet::AddSQL(const QString& line) {
    SetCommandText(m_commandText.isEmpty() ? line : m_commandText + QLatin1Char('\n') + line);
}

QList<QVariantList> ClientDataSet::InternalOpen() {
    if (m_provider.isEmpty()) {
        // An in-memory table reopened: keep its definitions, no rows.
        if (FieldDefs().isEmpty() && FieldCount() == 0)
            throw EDatabaseError(QStringLiteral("%1: falta el nombre del proveedor").arg(Name()));
        if (FieldDefs().isEmpty())
            for (int i = 0; i < FieldCount(); ++i)
                if (Fields(i).IsData())
                    FieldDefs().append({Fields(i).FieldName(), Fields(i).DataType(), Fields(i).Size(),
                                        Fields(i).Required(), false, false});
        return {};
    }
    if (!m_server)
        throw EDatabaseError(
            QStringLiteral("%1: falta la conexión con el servidor de aplicaciones").arg(Name()));
    wire::ResultSet rs = m_server->Open(m_provider, m_commandText, m_params.ToWire());
    FieldDefs() = rs.fields;
    // A result may name two columns alike (COD_EMPL of both tables of a join): each keeps a field
    // of its own, the repeats named NAME_1, NAME_2...
    QSet<QString> names;
    for (wire::FieldMeta& d : FieldDefs()) {
        const QString base = d.name;
        for (int n = 1; names.contains(d.name.toUpper()); ++n)
            d.name = QStringLiteral("%1_%2").arg(base).arg(n);
        names.insert(d.name.toUpper());
    }
    ClearLog();
    return std::move(rs.rows);
}

void ClientDataSet::InternalClose() {
    ClearLog();
}

qsizetype ClientDataSet::LoggedIndex(qint64 rowId) {
    if (!m_logIndexValid) {
        m_logIndex.clear();
        m_logIndex.reserve(m_log.size());
        for (qsizetype i = 0; i < m_log.size(); ++i)
            m_logIndex.insert(m_log[i].rowId, i);
        m_logIndexValid = true;
    }
    return m_logIndex.value(rowId, -1);
}

void ClientDataSet::InternalPostRow(bool inserted, const Row& row, const QVariantList& original) {
    if (const qsizetype i = LoggedIndex(row.id); i >= 0) {
        // A row already waiting in the log: the pending insert or modify takes the new values.
        m_lastPost = {row.id, i, false, m_log[i].current};
        m_log[i].current = row.data;
        return;
    }
    Change c;
    c.kind = inserted ? wire::ChangeKind::Insert : wire::ChangeKind::Modify;
    c.rowId = row.id;
    c.original = original;
    c.current = row.data;
    m_log.append(std::move(c));
    m_logIndex.insert(row.id, m_log.size() - 1);
    m_lastPost = {row.id, m_log.size() - 1, true, {}};
}

void ClientDataSet::InternalPostRefused(qint64 rowId) {
    // The row is being edited again; its change goes into the log when it is posted.
    const PostUndo undo = std::exchange(m_lastPost, PostUndo());
    if (undo.rowId != rowId || undo.index < 0 || undo.index >= m_log.size() ||
        m_log[undo.index].rowId != rowId)
        return;
    if (undo.appended) {
        m_log.removeAt(undo.index);
        LogChanged();
    } else {
        m_log[undo.index].current = undo.previous;
    }
}

void ClientDataSet::InternalDeleteRow(const Row& row) {
    QVariantList original = row.data;
    if (const qsizetype i = LoggedIndex(row.id); i >= 0) {
        if (m_log[i].kind == wire::ChangeKind::Insert) {
            // Never reached the server: forgetting the insert is the whole delete.
            m_log.removeAt(i);
            LogChanged();
            return;
        }
        original = m_log[i].original;
        m_log.removeAt(i);
        LogChanged();
    }
    Change c;
    c.kind = wire::ChangeKind::Delete;
    c.rowId = row.id;
    c.original = original;
    c.current = row.data; // kept so a refused delete can put the row back as it was shown
    c.rowIndex = CurrentIndex();
    m_log.append(std::move(c));
    if (m_logIndexValid) m_logIndex.insert(row.id, m_log.size() - 1);
}

QVariant ClientDataSet::FetchDeferred(qint64 rowId, const QVariantList& stored, const Field& field) {
    if (!m_server)
        throw EDatabaseError(
            QStringLiteral("%1: falta la conexión con el servidor de aplicaciones").arg(Name()));
    const QVariantList* row = &stored;
    for (const Change& c : m_log) {
        if (c.rowId != rowId || c.kind == wire::ChangeKind::Delete) continue;
        if (c.kind == wire::ChangeKind::Insert)
            throw EDatabaseError(
                QStringLiteral("%1: el campo '%2' de un registro nuevo no está en el servidor")
                    .arg(Name(), field.FieldName()));
        row = &c.original; // the key as the server still has it
        break;
    }
    QStringList keys;
    for (const wire::FieldMeta& d : FieldDefs())
        if (d.key) keys.append(d.name);
    if (keys.isEmpty())
        for (Field* f : DataFields())
            if (f->ProviderFlags() & pfInKey) keys.append(f->FieldName());
    if (keys.isEmpty())
        throw EDatabaseError(
            QStringLiteral("%1: no hay campos llave para leer el campo '%2'").arg(Name(), field.FieldName()));
    wire::ParamList key;
    for (const QString& k : keys) {
        Field* f = FindField(k);
        if (!f || !f->IsData() || !f->Bound())
            throw EDatabaseError(QStringLiteral("%1: falta el campo llave '%2' para leer el campo '%3'")
                                     .arg(Name(), k, field.FieldName()));
        key.append({f->FieldName(), f->DataType(), row->value(f->m_slot)});
    }
    return m_server->FetchBlob(m_provider, field.FieldName(), key);
}

void ClientDataSet::DeferredResolved(qint64 rowId, int slot, const QVariant& value) {
    for (Change& c : m_log) {
        if (c.rowId != rowId) continue;
        if (wire::IsDeferred(c.original.value(slot))) c.original[slot] = value;
        if (wire::IsDeferred(c.current.value(slot))) c.current[slot] = value;
    }
}

int ClientDataSet::ApplyUpdates(int maxErrors) {
    m_lastErrors.clear();
    if (m_log.isEmpty()) return 0;
    if (!m_server)
        throw EDatabaseError(
            QStringLiteral("%1: falta la conexión con el servidor de aplicaciones").arg(Name()));
    wire::ApplyRequest req;
    req.provider = m_provider;
    req.maxErrors = maxErrors;
    req.options = m_applyOptions;
    const QList<Field*> fields = DataFields();
    QList<int> sent; // slots of the fields that travel
    for (Field* f : fields) {
        if (!f->Bound()) continue;
        wire::FieldMeta m;
        m.name = f->FieldName();
        m.type = f->DataType();
        m.size = f->Size();
        m.required = f->Required();
        m.readOnly = !(f->ProviderFlags() & pfInUpdate);
        m.key = f->ProviderFlags() & pfInKey;
        req.fields.append(m);
        sent.append(f->m_slot);
    }
    auto pick = [&](const QVariantList& values) {
        QVariantList out;
        out.reserve(sent.size());
        for (int s : sent)
            out.append(values.value(s));
        return out;
    };
    for (const Change& c : m_log) {
        wire::RowChange rc;
        rc.kind = c.kind;
        if (c.kind != wire::ChangeKind::Insert) rc.original = pick(c.original);
        if (c.kind != wire::ChangeKind::Delete) rc.current = pick(c.current);
        // A blob never read is unchanged: null on both sides, as the server writes and matches only
        // the columns whose value changed. A placeholder left anywhere else the server refuses.
        for (int k = 0; k < rc.original.size(); ++k) {
            if (!wire::IsDeferred(rc.original[k])) continue;
            if (rc.kind == wire::ChangeKind::Delete) {
                rc.original[k] = QVariant();
            } else if (rc.current.value(k) == rc.original[k]) {
                rc.original[k] = rc.current[k] = QVariant();
            }
        }
        req.changes.append(rc);
    }
    wire::ApplyResult res = m_server->Apply(req);
    m_applyOptions.clear();
    // The server's duplicate-key refusal knows no labels: say which field holds the taken value
    // and what to do. The company is the session's, never the user's to change.
    for (wire::RowError& e : res.errors) {
        if (e.message != QLatin1String("Ya existe un registro con la misma llave") || e.index < 0 ||
            e.index >= m_log.size() || m_log[e.index].kind == wire::ChangeKind::Delete)
            continue;
        QStringList campos, valores;
        for (Field* f : fields) {
            if (!(f->ProviderFlags() & pfInKey) ||
                f->FieldName().compare(QLatin1String("COD_EMPR"), Qt::CaseInsensitive) == 0)
                continue;
            const QString etiqueta = f->DisplayLabel().isEmpty() ? f->FieldName() : f->DisplayLabel();
            // A key part the set's own parameters fix (a detail's master key) is not the user's
            // to change.
            if (!f->ReadOnly() && !m_params.FindParam(f->FieldName())) {
                campos << etiqueta;
                if (!m_errorField) m_errorField = f;
            }
            valores << QStringLiteral("%1 %2").arg(etiqueta,
                                                   m_log[e.index].current.value(f->m_slot).toString());
        }
        if (!campos.isEmpty())
            e.message = QStringLiteral("Ya existe un registro con %1; cambie %2 y grabe de nuevo")
                            .arg(valores.join(QStringLiteral(", ")), campos.join(QStringLiteral(" o ")));
        else if (!valores.isEmpty())
            e.message =
                QStringLiteral("Ya existe un registro con %1").arg(valores.join(QStringLiteral(", ")));
    }
    m_lastErrors = res.errors;
    if (res.committed) {
        QList<Change> kept, taken;
        QList<bool> refused(m_log.size(), false);
        for (const wire::RowError& e : res.errors)
            if (e.index >= 0 && e.index < m_log.size()) {
                kept.append(m_log[e.index]);
                refused[e.index] = true;
            }
        for (int i = 0; i < m_log.size(); ++i)
            if (!refused[i]) taken.append(m_log[i]);
        // The audit columns as the server stamped them, not as the client guessed them.
        bool sellado = false;
        for (int i = 0; i < m_log.size() && i < res.stamps.size(); ++i) {
            Row* r = refused[i] ? nullptr : RowById(m_log[i].rowId);
            for (auto it = res.stamps[i].cbegin(); r && it != res.stamps[i].cend(); ++it) {
                Field* f = FindField(it.key());
                if (!f || !f->IsData() || f->m_slot >= r->data.size()) continue;
                QVariant v = it.value();
                if (f->DataType() == wire::FieldType::ftDateTime) {
                    v = wire::DateTimeFromText(v.toString());
                    if (!v.toDateTime().isValid()) continue;
                }
                r->data[f->m_slot] = v;
                r->calcValid = false;
                sellado = true;
            }
        }
        m_log = kept;
        LogChanged();
        if (sellado) NotifyDataSetChanged();
        if (OnApplied) {
            QList<Field*> keys;
            for (Field* f : fields)
                if (f->ProviderFlags() & pfInKey) keys.append(f);
            if (keys.isEmpty() && !fields.isEmpty()) keys.append(fields.first());
            for (const Change& c : taken) {
                const QVariantList& values = c.kind == wire::ChangeKind::Delete ? c.original : c.current;
                QStringList partes;
                for (Field* f : keys)
                    partes << f->DisplayName() + QLatin1Char('=') + values.value(f->m_slot).toString();
                QVariantMap valores;
                for (Field* f : fields)
                    if (f->IsData()) valores.insert(f->FieldName(), values.value(f->m_slot));
                OnApplied(*this, c.kind, partes.join(QStringLiteral(", ")), valores);
            }
        }
    }
    if (res.errorCount > 0 || !res.errors.isEmpty()) {
        QStringList messages;
        for (const wire::RowError& e : res.errors)
            if (!messages.contains(e.message)) messages.append(e.message);
        throw EDatabaseError(messages.join(QLatin1Char('\n')));
    }
    return 0;
}

void ClientDataSet::CancelUpdates() {
    if (IsEditing()) Cancel();
    for (int i = m_log.size() - 1; i >= 0; --i) {
        const Change& c = m_log[i];
        if (c.kind == wire::ChangeKind::Insert) {
            auto& rows = Rows();
            std::erase_if(rows, [&](const Row& r) { return r.id == c.rowId; });
        } else if (c.kind == wire::ChangeKind::Modify) {
            if (Row* r = RowById(c.rowId)) {
                r->data = c.original;
                r->calcValid = false;
            }
        } else {
            Row r;
            r.id = c.rowId;
            r.data = c.original;
            r.calc = QVariantList(FieldCount());
            RestoreRow(c.rowIndex, r);
        }
    }
    ClearLog();
    NotifyDataSetChanged();
}

void SClientDataSet::AfterInternalPost() {
    if (AutoApply) ApplyUpdates(0);
}

void SClientDataSet::AfterInternalDelete() {
    if (!AutoApply) return;
    try {
        ApplyUpdates(0);
    } catch (...) {
        // The server still holds the row: show it again rather than a row that only looks deleted.
        for (int i = m_log.size() - 1; i >= 0; --i) {
            if (m_log[i].kind != wire::ChangeKind::Delete) continue;
            Change c = m_log.takeAt(i);
            LogChanged();
            Row r;
            r.id = c.rowId;
            r.data = c.current;
            RestoreRow(c.rowIndex, r);
            if (c.current != c.original) {
                Change m{wire::ChangeKind::Modify, c.rowId, c.original, c.current, -1};
                m_log.append(m);
            }
            break;
        }
        throw;
    }
}

} // namespace data
