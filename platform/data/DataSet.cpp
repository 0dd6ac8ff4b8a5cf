#include "platform/data/DataSet.h"

#include "platform/data/DataSource.h"
#include "platform/rt/Errors.h"

#include <algorithm>
#include <utility>

namespace data {

using morvik::EDatabaseError;

namespace {
// Restores a value on every way out of a scope.
template <class T> class Restore {
public:
    Restore(T& ref, T value) : m_ref(ref), m_old(ref) { m_ref = value; }
    ~Restore() { m_ref = m_old; }

private:
    T& m_ref;
    T m_old;
};

bool IsNullValue(const QVariant& v) {
    return !v.isValid() || v.isNull();
}
} // namespace

DataSet::DataSet(const QString& name) : m_name(name) {}

DataSet::~DataSet() {
    for (DataSource* s : m_sources)
        s->m_dataSet = nullptr;
}

// ---------------------------------------------------------------- fields

Field& DataSet::AddField(const QString& name, FieldType type, int size, FieldKind kind) {
    if (Active())
        throw EDatabaseError(
            QStringLiteral("%1: no se pueden agregar campos a un conjunto de datos abierto").arg(m_name));
    if (FindField(name))
        throw EDatabaseError(QStringLiteral("%1: nombre de campo duplicado '%2'").arg(m_name, name));
    m_fields.push_back(std::make_unique<Field>(this, name, type, size, kind));
    return *m_fields.back();
}

Field& DataSet::AddLookupField(const QString& name, FieldType type, int size, DataSet& lookupDataSet,
                               const QString& keyFields, const QString& lookupKeyFields,
                               const QString& resultField) {
    Field& f = AddField(name, type, size, FieldKind::fkLookup);
    f.LookupDataSet = &lookupDataSet;
    f.KeyFields = keyFields;
    f.LookupKeyFields = lookupKeyFields;
    f.LookupResultField = resultField;
    return f;
}

Field* DataSet::FindField(const QString& name) const {
    for (const auto& f : m_fields)
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0) return f.get();
    return nullptr;
}

Field& DataSet::FieldByName(const QString& name) const {
    if (Field* f = FindField(name)) return *f;
    throw EDatabaseError(QStringLiteral("%1: campo '%2' no encontrado").arg(m_name, name));
}

void DataSet::ClearFields() {
    if (Active())
        throw EDatabaseError(
            QStringLiteral("%1: no se pueden borrar los campos de un conjunto de datos abierto").arg(m_name));
    m_fields.clear();
}

Field& DataSet::CreateFieldFromDef(int i) {
    const wire::FieldMeta& d = m_fieldDefs.at(i);
    if (Field* f = FindField(d.name)) return *f;
    m_fields.push_back(std::make_unique<Field>(this, d.name, d.type, d.size, FieldKind::fkData));
    Field& f = *m_fields.back();
    f.m_persistent = true;
    if (Active()) BindFields();
    return f;
}

QList<Field*> DataSet::DataFields() const {
    QList<Field*> out;
    for (const auto& f : m_fields)
        if (f->IsData()) out.append(f.get());
    return out;
}

QList<Field*> DataSet::FieldList(const QString& names) const {
    QList<Field*> out;
    for (const QString& n : names.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        out.append(&FieldByName(n.trimmed()));
    return out;
}

// Gives every field its slot in the row; creates default fields when there are no persistent ones.
void DataSet::BindFields() {
    bool anyPersistent = false;
    for (const auto& f : m_fields)
        if (f->m_persistent) anyPersistent = true;
    if (!anyPersistent) {
        m_fields.clear();
        for (const auto& d : m_fieldDefs) {
            m_fields.push_back(std::make_unique<Field>(this, d.name, d.type, d.size, FieldKind::fkData));
            Field& f = *m_fields.back();
            f.m_persistent = false;
            f.SetRequired(d.required);
            if (d.readOnly) f.SetProviderFlags(0);
            if (d.key) f.SetProviderFlags(f.ProviderFlags() | pfInKey);
        }
    }
    m_dataSlots = m_calcSlots = 0;
    for (const auto& f : m_fields) {
        if (f->IsData()) {
            f->m_slot = m_dataSlots++;
            bool bound = m_fieldDefs.isEmpty();
            for (const auto& d : m_fieldDefs)
                if (d.name.compare(f->FieldName(), Qt::CaseInsensitive) == 0) bound = true;
            f->m_bound = bound;
        } else {
            f->m_slot = m_calcSlots++;
        }
    }
}

// ---------------------------------------------------------------- state

void DataSet::CheckActive() const {
    if (!Active())
        throw EDatabaseError(
            QStringLiteral("%1: operación no permitida en un conjunto de datos cerrado").arg(m_name));
}

void DataSet::CheckEditing() const {
    if (!IsEditing())
        throw EDatabaseError(
            QStringLiteral("%1: el conjunto de datos no está en modo de edición o inserción").arg(m_name));
}

void DataSet::SetState(DataSetState s) {
    if (m_state == s) return;
    m_state = s;
    NotifyStateChanged();
}

QList<QVariantList> DataSet::InternalOpen() {
    return {};
}

void DataSet::AppendRows(const QList<QVariantList>& rows) {
    const QList<Field*> dataFields = DataFields();
    QList<int> columnOf;
    for (Field* f : dataFields) {
        int col = -1;
        for (int i = 0; i < m_fieldDefs.size(); ++i)
            if (m_fieldDefs[i].name.compare(f->FieldName(), Qt::CaseInsensitive) == 0) col = i;
        columnOf.append(col);
    }
    m_rows.reserve(m_rows.size() + size_t(rows.size()));
    for (const QVariantList& src : rows) {
        Row r;
        r.id = m_nextId++;
        r.data.reserve(m_dataSlots);
        for (int k = 0; k < dataFields.size(); ++k) {
            const int col = columnOf[k];
            r.data.append(col >= 0 && col < src.size() ? dataFields[k]->Coerce(src[col]) : QVariant());
        }
        r.calc = QVariantList(m_calcSlots);
        m_rows.push_back(std::move(r));
    }
}

bool DataSet::FetchPacket() {
    if (!m_morePackets) return false;
    const QList<QVariantList> rows = InternalNextPacket();
    if (rows.isEmpty()) {
        m_morePackets = false;
        return false;
    }
    // The current row stays: a group's footer goes back to the row before the one that ended it.
    const int drop = std::max(m_rec, 0);
    m_rows.erase(m_rows.begin(), m_rows.begin() + drop);
    m_base += drop;
    m_rec -= drop;
    AppendRows(rows);
    return true;
}

void DataSet::Rewind() {
    QList<QVariantList> rows = InternalOpen();
    m_rows.clear();
    m_base = 0;
    AppendRows(rows);
    m_morePackets = !m_rows.empty();
    m_rec = m_rows.empty() ? -1 : 0;
}

void DataSet::CheckWritable() const {
    if (m_packeted)
        throw EDatabaseError(QStringLiteral("%1: el conjunto de datos es de solo lectura").arg(m_name));
}

void DataSet::Open() {
    if (Active()) return;
    if (BeforeOpen) BeforeOpen(*this);
    QList<QVariantList> rows = InternalOpen();
    BindFields();
    m_rows.clear();
    m_hidden.clear();
    m_base = 0;
    AppendRows(rows);
    rows.clear();
    m_morePackets = m_packeted && !m_rows.empty();
    m_rec = m_rows.empty() ? -1 : 0;
    m_bof = true;
    m_eof = m_rows.empty();
    m_modified = false;
    m_state = DataSetState::dsBrowse;
    for (DataSource* s : m_sources)
        s->NotifyActiveChange();
    NotifyStateChanged();
    NotifyDataSetChanged();
    if (AfterOpen) AfterOpen(*this);
    if (AfterScroll) AfterScroll(*this);
}

void DataSet::Close() {
    if (!Active()) return;
    if (BeforeClose) BeforeClose(*this);
    InternalClose();
    m_rows.clear();
    m_hidden.clear();
    m_base = 0;
    m_morePackets = false;
    m_filter = nullptr;
    m_rec = -1;
    m_eof = m_bof = true;
    m_modified = false;
    m_state = DataSetState::dsInactive;
    // Default fields belong to the open that made them.
    std::erase_if(m_fields, [](const std::unique_ptr<Field>& f) { return !f->m_persistent; });
    for (DataSource* s : m_sources)
        s->NotifyActiveChange();
    NotifyStateChanged();
    NotifyDataSetChanged();
    if (AfterClose) AfterClose(*this);
}

void DataSet::Refresh() {
    CheckActive();
    CheckBrowseMode();
    if (BeforeRefresh) BeforeRefresh(*this);
    if (m_packeted) {
        Rewind();
        m_eof = m_rows.empty();
        m_bof = true;
        NotifyDataSetChanged();
        if (AfterRefresh) AfterRefresh(*this);
        if (AfterScroll) AfterScroll(*this);
        return;
    }
    const int keep = m_rec;
    QList<QVariantList> rows = InternalOpen();
    const QList<Field*> dataFields = DataFields();
    QList<int> columnOf;
    for (Field* f : dataFields) {
        int col = -1;
        for (int i = 0; i < m_fieldDefs.size(); ++i)
            if (m_fieldDefs[i].name.compare(f->FieldName(), Qt::CaseInsensitive) == 0) col = i;
        columnOf.append(col);
        f->m_bound = col >= 0;
    }
    m_rows.clear();
    for (const QVariantList& src : rows) {
        Row r;
        r.id = m_nextId++;
        for (int k = 0; k < dataFields.size(); ++k) {
            const int col = columnOf[k];
            r.data.append(col >= 0 && col < src.size() ? dataFields[k]->Coerce(src[col]) : QVariant());
        }
        r.calc = QVariantList(m_calcSlots);
        m_rows.push_back(std::move(r));
    }
    m_hidden.clear();
    m_rec = m_rows.empty() ? -1 : std::clamp(keep, 0, int(m_rows.size()) - 1);
    m_eof = m_rows.empty();
    m_bof = m_rec <= 0;
    if (m_filter) ApplyFilter();
    NotifyDataSetChanged();
    if (AfterRefresh) AfterRefresh(*this);
    if (AfterScroll) AfterScroll(*this);
}

void DataSet::CreateDataSet() {
    if (Active()) Close();
    if (m_fieldDefs.isEmpty()) {
        for (const auto& f : m_fields)
            if (f->IsData())
                m_fieldDefs.append({f->FieldName(), f->DataType(), f->Size(), f->Required(), false, false});
    }
    if (m_fieldDefs.isEmpty() && m_fields.empty())
        throw EDatabaseError(QStringLiteral("%1: faltan las definiciones de campos").arg(m_name));
    BindFields();
    m_rows.clear();
    m_rec = -1;
    m_eof = m_bof = true;
    m_modified = false;
    m_state = DataSetState::dsBrowse;
    for (DataSource* s : m_sources)
        s->NotifyActiveChange();
    NotifyStateChanged();
    NotifyDataSetChanged();
    if (AfterOpen) AfterOpen(*this);
}

void DataSet::EmptyDataSet() {
    CheckActive();
    if (IsEditing()) Cancel();
    m_rows.clear();
    m_hidden.clear();
    m_rec = -1;
    m_eof = m_bof = true;
    NotifyDataSetChanged();
}

// ---------------------------------------------------------------- filter

void DataSet::SetFilter(std::function<bool(DataSet&)> accept) {
    CheckActive();
    CheckBrowseMode();
    RestoreHidden();
    m_filter = std::move(accept);
    if (m_filter) ApplyFilter();
    NotifyDataSetChanged();
    DoScroll(m_rec, true);
}

void DataSet::ClearFilter() {
    if (!m_filter && m_hidden.empty()) return;
    if (Active()) CheckBrowseMode();
    m_filter = nullptr;
    RestoreHidden();
    NotifyDataSetChanged();
    if (Active()) DoScroll(m_rec, true);
}

void DataSet::ApplyFilter() {
    const qint64 current = m_rec >= 0 && m_rec < int(m_rows.size()) ? m_rows[size_t(m_rec)].id : 0;
    std::vector<Row> kept;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        m_rec = int(i);
        if (m_filter(*this))
            kept.push_back(std::move(m_rows[i]));
        else
            m_hidden.push_back(std::move(m_rows[i]));
    }
    m_rows = std::move(kept);
    m_rec = m_rows.empty() ? -1 : 0;
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == current) m_rec = int(i);
    m_eof = m_rows.empty();
    m_bof = m_rec <= 0;
}

void DataSet::RestoreHidden() {
    if (m_hidden.empty()) return;
    const qint64 current = m_rec >= 0 && m_rec < int(m_rows.size()) ? m_rows[size_t(m_rec)].id : 0;
    for (Row& r : m_hidden)
        m_rows.push_back(std::move(r));
    m_hidden.clear();
    // Rows come back in the order they were read (ids grow with it).
    std::stable_sort(m_rows.begin(), m_rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
    m_rec = 0;
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == current) m_rec = int(i);
    m_eof = m_rows.empty();
    m_bof = m_rec <= 0;
}

// ---------------------------------------------------------------- navigation

int DataSet::RecordCount() const {
    if (!Active()) return 0;
    return m_base + int(m_rows.size()) - (m_state == DataSetState::dsInsert ? 1 : 0);
}

int DataSet::RecNo() const {
    if (!Active() || m_rec < 0) return 0;
    return m_base + m_rec + 1;
}

void DataSet::DoScroll(int newIndex, bool force) {
    if (!force && newIndex == m_rec) return;
    if (BeforeScroll) BeforeScroll(*this);
    m_rec = newIndex;
    NotifyDataSetChanged();
    if (AfterScroll) AfterScroll(*this);
}

void DataSet::First() {
    CheckActive();
    CheckBrowseMode();
    if (m_base > 0) Rewind();
    m_bof = true;
    m_eof = m_rows.empty();
    DoScroll(m_rows.empty() ? -1 : 0, true);
}

void DataSet::Last() {
    CheckActive();
    CheckBrowseMode();
    while (!m_rows.empty() && m_morePackets) {
        m_rec = int(m_rows.size()) - 1;
        if (!FetchPacket()) break;
    }
    m_eof = true;
    m_bof = m_rows.empty();
    DoScroll(int(m_rows.size()) - 1, true);
}

int DataSet::MoveBy(int distance) {
    CheckActive();
    CheckBrowseMode();
    if (m_rows.empty()) {
        m_eof = m_bof = true;
        return 0;
    }
    if (distance < 0 && m_rec + distance < 0 && m_base > 0) {
        const int from = m_base + m_rec;
        const int to = std::max(from + distance, 0);
        SetRecNo(to + 1);
        m_bof = from + distance < 0;
        return to - from;
    }
    if (distance > 0 && m_packeted) {
        // Each packet read lets go of the rows before the last one held.
        const qint64 from = m_base + m_rec, want = from + distance;
        while (want - m_base > qint64(m_rows.size()) - 1 && m_morePackets) {
            m_rec = int(m_rows.size()) - 1;
            if (!FetchPacket()) break;
        }
        const qint64 to = std::min(want, m_base + qint64(m_rows.size()) - 1);
        m_bof = false;
        m_eof = to != want;
        DoScroll(int(to - m_base), to != from);
        return int(to - from);
    }
    const int last = int(m_rows.size()) - 1;
    const int target = std::clamp(m_rec + distance, 0, last);
    const int moved = target - m_rec;
    m_eof = distance > 0 && m_rec + distance > last;
    m_bof = distance < 0 && m_rec + distance < 0;
    if (distance > 0 && moved != distance) m_eof = true;
    if (distance < 0 && moved != distance) m_bof = true;
    if (moved > 0) m_bof = false;
    if (moved < 0) m_eof = false;
    DoScroll(target, false);
    return moved;
}

void DataSet::Next() {
    MoveBy(1);
}
void DataSet::Prior() {
    MoveBy(-1);
}

void DataSet::SetRecNo(int recNo) {
    CheckActive();
    CheckBrowseMode();
    if (m_packeted) {
        bool moved = false;
        if (recNo - 1 < m_base) {
            Rewind();
            moved = true;
        }
        const int held = m_rec;
        while (recNo - 1 - m_base > int(m_rows.size()) - 1 && m_morePackets) {
            m_rec = int(m_rows.size()) - 1;
            if (!FetchPacket()) break;
        }
        if (moved || m_rec != held) m_rec = -1; // the move below is a scroll even onto the same slot
        recNo -= m_base;
    }
    if (m_rows.empty()) return;
    const int target = std::clamp(recNo - 1, 0, int(m_rows.size()) - 1);
    m_eof = m_bof = false;
    DoScroll(target, false);
}

bool DataSet::RowMatches(const Row& row, const QList<Field*>& keys, const QVariantList& values,
                         int options) const {
    for (int k = 0; k < keys.size(); ++k) {
        Field* f = keys[k];
        QVariant have;
        if (f->IsData())
            have = row.data.value(f->m_slot);
        else
            have = row.calc.value(f->m_slot);
        const QVariant& want = values.value(k);
        if (IsNullValue(want) || IsNullValue(have)) {
            if (IsNullValue(want) != IsNullValue(have)) return false;
            continue;
        }
        if (IsTextType(f->DataType()) || (options & loPartialKey)) {
            const QString a = have.toString(), b = want.toString();
            const Qt::CaseSensitivity cs =
                (options & loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
            if (options & loPartialKey) {
                if (!a.startsWith(b, cs)) return false;
            } else if (a.compare(b, cs) != 0) {
                return false;
            }
        } else {
            QVariant w;
            try {
                w = f->Coerce(want);
            } catch (const morvik::EConvertError&) {
                return false;
            }
            if (f->DataType() == FieldType::ftFloat) {
                if (have.toDouble() != w.toDouble()) return false;
            } else if (have != w) {
                return false;
            }
        }
    }
    return true;
}

bool DataSet::Locate(const QString& keyFields, const QVariant& keyValues, int options) {
    CheckActive();
    CheckBrowseMode();
    const QList<Field*> keys = FieldList(keyFields);
    const QVariantList values = keys.size() == 1 ? QVariantList{keyValues} : keyValues.toList();
    for (int i = 0; i < int(m_rows.size()); ++i) {
        for (Field* f : keys)
            if (!f->IsData() && !m_rows[size_t(i)].calcValid) CalculateFields(m_rows[size_t(i)]);
        if (RowMatches(m_rows[size_t(i)], keys, values, options)) {
            m_eof = m_bof = false;
            DoScroll(i, false);
            return true;
        }
    }
    return false;
}

QVariant DataSet::Lookup(const QString& keyFields, const QVariant& keyValues,
                         const QString& resultFields) const {
    if (!Active()) return QVariant();
    const QList<Field*> keys = FieldList(keyFields);
    const QVariantList values = keys.size() == 1 ? QVariantList{keyValues} : keyValues.toList();
    const QList<Field*> results = FieldList(resultFields);
    for (const Row& row : m_rows) {
        if (m_state == DataSetState::dsInsert && m_rec >= 0 && &row == &m_rows[size_t(m_rec)]) continue;
        if (!RowMatches(row, keys, values, 0)) continue;
        auto valueOf = [&](Field* f) {
            return f->IsData() ? row.data.value(f->m_slot) : row.calc.value(f->m_slot);
        };
        if (results.size() == 1) return valueOf(results[0]);
        QVariantList out;
        for (Field* f : results)
            out.append(valueOf(f));
        return out;
    }
    return QVariant();
}

// ---------------------------------------------------------------- editing

DataSet::Row& DataSet::CurrentRow() {
    if (m_rec < 0 || m_rec >= int(m_rows.size()))
        throw EDatabaseError(QStringLiteral("%1: no hay registro actual").arg(m_name));
    return m_rows[size_t(m_rec)];
}

void DataSet::BeginInsertAppend(bool append) {
    CheckActive();
    CheckWritable();
    CheckBrowseMode();
    if (BeforeInsert) BeforeInsert(*this);
    if (BeforeScroll) BeforeScroll(*this);
    Row r;
    r.id = m_nextId++;
    r.data = QVariantList(m_dataSlots);
    r.calc = QVariantList(m_calcSlots);
    const int at = (append || m_rec < 0) ? int(m_rows.size()) : m_rec;
    m_rows.insert(m_rows.begin() + at, std::move(r));
    m_rec = at;
    m_eof = m_bof = false;
    m_editOriginal.clear();
    SetState(DataSetState::dsInsert);
    try {
        if (OnNewRecord) OnNewRecord(*this);
    } catch (...) {
        m_rows.erase(m_rows.begin() + at);
        m_rec = m_rows.empty() ? -1 : std::min(at, int(m_rows.size()) - 1);
        m_state = DataSetState::dsBrowse;
        NotifyStateChanged();
        NotifyDataSetChanged();
        throw;
    }
    m_modified = false;
    m_rows[size_t(m_rec)].calcValid = false;
    NotifyDataSetChanged();
    if (AfterInsert) AfterInsert(*this);
    if (AfterScroll) AfterScroll(*this);
    if (IsEditing()) m_editBaseline = CurrentRow().data;
}

void DataSet::Append() {
    BeginInsertAppend(true);
}
void DataSet::Insert() {
    BeginInsertAppend(false);
}

void DataSet::Edit() {
    CheckActive();
    if (IsEditing()) return;
    CheckWritable();
    if (m_rows.empty() || m_rec < 0)
        throw EDatabaseError(
            QStringLiteral("%1: no se puede modificar un conjunto de datos vacío").arg(m_name));
    if (BeforeEdit) BeforeEdit(*this);
    m_editOriginal = CurrentRow().data;
    m_modified = false;
    SetState(DataSetState::dsEdit);
    NotifyDataSetChanged();
    if (AfterEdit) AfterEdit(*this);
    if (IsEditing()) m_editBaseline = CurrentRow().data;
}

bool DataSet::ChangedSinceEdit() const {
    if (!IsEditing() || m_rec < 0 || m_rec >= int(m_rows.size())) return false;
    const QVariantList& now = m_rows[size_t(m_rec)].data;
    if (now.size() != m_editBaseline.size()) return m_modified;
    for (int i = 0; i < now.size(); ++i)
        if (now[i].isNull() != m_editBaseline[i].isNull() || now[i] != m_editBaseline[i]) return true;
    return false;
}

void DataSet::Post() {
    CheckActive();
    CheckEditing();
    for (DataSource* s : m_sources)
        s->NotifyUpdateData();
    if (BeforePost) BeforePost(*this);
    // The handler may have cancelled or posted itself.
    if (!IsEditing()) return;
    for (const auto& f : m_fields) {
        if (f->IsData() && f->Required() && !f->ReadOnly() && f->IsNull()) {
            if (OnFieldError) OnFieldError(*this, *f);
            throw EDatabaseError(QStringLiteral("El campo '%1' debe tener un valor").arg(f->DisplayName()));
        }
    }
    const bool inserted = m_state == DataSetState::dsInsert;
    Row& row = CurrentRow();
    const qint64 rowId = row.id;
    QVariantList original = inserted ? QVariantList() : m_editOriginal;
    InternalPostRow(inserted, row, original);
    row.calcValid = false;
    m_editOriginal.clear();
    m_modified = false;
    SetState(DataSetState::dsBrowse);
    NotifyDataSetChanged();
    m_errorField = nullptr;
    try {
        AfterInternalPost();
    } catch (...) {
        // Refused where it was sent: the row goes back to the state it was posted from, so that
        // the user can correct it and post again, or cancel.
        InternalPostRefused(rowId);
        m_editOriginal = std::move(original);
        m_modified = true;
        SetState(inserted ? DataSetState::dsInsert : DataSetState::dsEdit);
        NotifyDataSetChanged();
        if (OnPostError) OnPostError(*this);
        if (Field* f = std::exchange(m_errorField, nullptr); f && OnFieldError) OnFieldError(*this, *f);
        throw;
    }
    if (AfterPost) AfterPost(*this);
}

void DataSet::MoveCurrentTo(int index) {
    const int n = int(m_rows.size());
    if (IsEditing() || m_rec < 0 || m_rec >= n) return;
    index = std::clamp(index, 0, n - 1);
    if (index == m_rec) return;
    Row row = std::move(m_rows[size_t(m_rec)]);
    m_rows.erase(m_rows.begin() + m_rec);
    m_rows.insert(m_rows.begin() + index, std::move(row));
    m_rec = index;
    NotifyDataSetChanged();
}

void DataSet::Cancel() {
    if (!IsEditing()) return;
    if (BeforeCancel) BeforeCancel(*this);
    const bool inserting = m_state == DataSetState::dsInsert;
    // Cancelling a new row makes another row current.
    if (inserting && BeforeScroll) BeforeScroll(*this);
    if (inserting) {
        m_rows.erase(m_rows.begin() + m_rec);
        if (m_rec >= int(m_rows.size())) m_rec = int(m_rows.size()) - 1;
        m_eof = m_rows.empty();
    } else {
        Row& row = CurrentRow();
        row.data = m_editOriginal;
        row.calcValid = false;
    }
    m_editOriginal.clear();
    m_modified = false;
    SetState(DataSetState::dsBrowse);
    NotifyDataSetChanged();
    if (AfterCancel) AfterCancel(*this);
    if (inserting && AfterScroll) AfterScroll(*this);
}

void DataSet::Delete() {
    CheckActive();
    CheckWritable();
    if (m_state == DataSetState::dsInsert) {
        Cancel();
        return;
    }
    if (m_rows.empty() || m_rec < 0)
        throw EDatabaseError(
            QStringLiteral("%1: no se puede borrar en un conjunto de datos vacío").arg(m_name));
    if (BeforeDelete) BeforeDelete(*this);
    if (BeforeScroll) BeforeScroll(*this);
    if (m_state == DataSetState::dsEdit) {
        CurrentRow().data = m_editOriginal;
        m_editOriginal.clear();
        m_modified = false;
        SetState(DataSetState::dsBrowse);
    }
    InternalDeleteRow(CurrentRow());
    m_rows.erase(m_rows.begin() + m_rec);
    if (m_rec >= int(m_rows.size())) m_rec = int(m_rows.size()) - 1;
    m_eof = m_rows.empty();
    m_bof = m_rec <= 0;
    NotifyDataSetChanged();
    AfterInternalDelete();
    if (AfterDelete) AfterDelete(*this);
    if (AfterScroll) AfterScroll(*this);
}

void DataSet::RestoreRow(int index, Row row) {
    index = std::clamp(index, 0, int(m_rows.size()));
    row.calc = QVariantList(m_calcSlots);
    row.calcValid = false;
    m_rows.insert(m_rows.begin() + index, std::move(row));
    m_rec = index;
    m_eof = m_bof = false;
    NotifyDataSetChanged();
}

const DataSet::Row* DataSet::RowById(qint64 id) const {
    for (const Row& r : m_rows)
        if (r.id == id) return &r;
    return nullptr;
}

DataSet::Row* DataSet::RowById(qint64 id) {
    for (Row& r : m_rows)
        if (r.id == id) return &r;
    return nullptr;
}

void DataSet::UpdateRecord() {
    CheckEditing();
    for (DataSource* s : m_sources)
        s->NotifyUpdateData();
}

void DataSet::CheckBrowseMode() {
    CheckActive();
    if (!IsEditing()) return;
    for (DataSource* s : m_sources)
        s->NotifyUpdateData();
    if (m_modified)
        Post();
    else
        Cancel();
}

// ---------------------------------------------------------------- values

const DataSet::Row* DataSet::ActiveRow() const {
    if (m_state == DataSetState::dsCalcFields) return m_calcRow;
    if (m_rec < 0 || m_rec >= int(m_rows.size())) return nullptr;
    return &m_rows[size_t(m_rec)];
}

void DataSet::CalculateFields(Row& row) {
    if (m_calcSlots == 0) {
        row.calcValid = true;
        return;
    }
    row.calc = QVariantList(m_calcSlots);
    row.calcValid = true; // set first: reads of calculated fields inside the handler must not recurse
    Restore<Row*> calcRow(m_calcRow, &row);
    Restore<DataSetState> state(m_state, DataSetState::dsCalcFields);
    for (const auto& f : m_fields) {
        if (f->Kind() != FieldKind::fkLookup || !f->LookupDataSet) continue;
        QVariantList keys;
        for (Field* k : FieldList(f->KeyFields))
            keys.append(row.data.value(k->m_slot));
        const QVariant key = keys.size() == 1 ? keys[0] : QVariant(keys);
        row.calc[f->m_slot] =
            f->Coerce(f->LookupDataSet->Lookup(f->LookupKeyFields, key, f->LookupResultField));
    }
    if (OnCalcFields) OnCalcFields(*this);
}

QVariant DataSet::FetchDeferred(qint64, const QVariantList&, const Field& field) {
    throw EDatabaseError(
        QStringLiteral("%1: el campo '%2' no tiene de dónde leerse").arg(m_name, field.FieldName()));
}

QVariant DataSet::ResolveDeferred(Row& row, const Field& f) {
    const bool editingThis = !m_editOriginal.isEmpty() && m_rec >= 0 && m_rec < int(m_rows.size()) &&
                             &m_rows[size_t(m_rec)] == &row;
    // The key as the server knows it: an edit may have changed the row's own.
    const QVariant value = f.Coerce(FetchDeferred(row.id, editingThis ? m_editOriginal : row.data, f));
    // Every copy of the placeholder stands for the same stored value.
    if (wire::IsDeferred(row.data.value(f.m_slot))) row.data[f.m_slot] = value;
    if (editingThis && wire::IsDeferred(m_editOriginal.value(f.m_slot))) m_editOriginal[f.m_slot] = value;
    DeferredResolved(row.id, f.m_slot, value);
    return value;
}

bool DataSet::RereadField(Field& f) {
    CheckActive();
    if (!f.IsData() || m_state == DataSetState::dsInsert || m_rec < 0 || m_rec >= int(m_rows.size()))
        return false;
    Row& row = m_rows[size_t(m_rec)];
    const bool editing = m_state == DataSetState::dsEdit && !m_editOriginal.isEmpty();
    QVariantList& stored = editing ? m_editOriginal : row.data;
    const QVariant now = f.Coerce(FetchDeferred(row.id, stored, f));
    const QVariant had = stored.value(f.m_slot);
    // A value never read was not seen stale.
    auto same = [](const QVariant& a, const QVariant& b) {
        const bool na = !a.isValid() || a.isNull(), nb = !b.isValid() || b.isNull();
        return na || nb ? na == nb : a == b;
    };
    const bool changed = !wire::IsDeferred(had) && !same(had, now);
    const QVariant& mine = row.data.value(f.m_slot);
    const bool ownEdit = editing && !wire::IsDeferred(mine) && !same(mine, had);
    stored[f.m_slot] = now;
    if (!ownEdit) row.data[f.m_slot] = now;
    DeferredResolved(row.id, f.m_slot, now);
    NotifyRecordChanged(&f);
    return changed;
}

QVariant DataSet::ReadField(const Field& f, bool resolve) const {
    if (!Active()) return QVariant();
    const Row* row = ActiveRow();
    if (!row) return QVariant();
    if (f.IsData()) {
        const QVariant& v = row->data.value(f.m_slot);
        if (resolve && wire::IsDeferred(v))
            return const_cast<DataSet*>(this)->ResolveDeferred(*const_cast<Row*>(row), f);
        return v;
    }
    if (!row->calcValid && m_state != DataSetState::dsCalcFields)
        const_cast<DataSet*>(this)->CalculateFields(*const_cast<Row*>(row));
    return row->calc.value(f.m_slot);
}

QVariant DataSet::OldFieldValue(const Field& f) const {
    if (f.IsData() && m_state == DataSetState::dsEdit && f.m_slot < m_editOriginal.size()) {
        if (wire::IsDeferred(m_editOriginal[f.m_slot]))
            const_cast<DataSet*>(this)->ResolveDeferred(const_cast<DataSet*>(this)->CurrentRow(), f);
        return m_editOriginal[f.m_slot];
    }
    if (f.IsData() && m_state == DataSetState::dsInsert) return QVariant();
    return ReadField(f);
}

void DataSet::WriteField(Field& f, const QVariant& v) {
    CheckActive();
    if (m_state == DataSetState::dsCalcFields) {
        if (f.IsData())
            throw EDatabaseError(QStringLiteral("%1: el campo '%2' no se puede modificar al calcular")
                                     .arg(m_name, f.FieldName()));
        m_calcRow->calc[f.m_slot] = f.Coerce(v);
        return;
    }
    if (!IsEditing()) CheckEditing();
    if (f.ReadOnly())
        throw EDatabaseError(QStringLiteral("El campo '%1' no se puede modificar").arg(f.DisplayName()));
    Row& row = CurrentRow();
    // The apply matches a changed column on its original value, so that one must be the real bytes.
    if (f.IsData() && wire::IsDeferred(row.data.value(f.m_slot))) ResolveDeferred(row, f);
    QVariantList& values = f.IsData() ? row.data : row.calc;
    const QVariant old = values.value(f.m_slot);
    values[f.m_slot] = f.Coerce(v);
    if (f.OnValidate) {
        try {
            f.OnValidate(f);
        } catch (...) {
            values[f.m_slot] = old;
            throw;
        }
    }
    if (f.IsData()) {
        m_modified = true;
        if (AutoCalcFields) {
            row.calcValid = false;
            CalculateFields(row);
        }
    }
    if (f.OnChange) f.OnChange(f);
    NotifyRecordChanged(&f);
    // The calculated fields were computed again: what shows them must follow at once.
    if (f.IsData() && AutoCalcFields)
        for (const auto& other : m_fields)
            if (!other->IsData()) NotifyRecordChanged(other.get());
}

QVariant DataSet::ValueAt(int recIndex, const Field& field) {
    if (!Active() || recIndex < 0 || recIndex >= int(m_rows.size())) return QVariant();
    Row& row = m_rows[size_t(recIndex)];
    if (field.IsData()) {
        if (wire::IsDeferred(row.data.value(field.m_slot))) return ResolveDeferred(row, field);
        return row.data.value(field.m_slot);
    }
    if (!row.calcValid) CalculateFields(row);
    return row.calc.value(field.m_slot);
}

QString DataSet::DisplayTextAt(int recIndex, const Field& field) {
    if (!Active() || recIndex < 0 || recIndex >= int(m_rows.size())) return QString();
    Restore<Row*> calcRow(m_calcRow, &m_rows[size_t(recIndex)]);
    Restore<DataSetState> state(m_state, DataSetState::dsCalcFields);
    if (!field.IsData() && !m_calcRow->calcValid) CalculateFields(*m_calcRow);
    return field.DisplayText();
}

// ---------------------------------------------------------------- notifications

void DataSet::EnableControls() {
    if (m_disableCount > 0 && --m_disableCount == 0 && m_pendingChange) {
        m_pendingChange = false;
        for (DataSource* s : m_sources)
            s->NotifyDataChange(nullptr);
    }
}

void DataSet::NotifyDataSetChanged() {
    if (m_disableCount > 0) {
        m_pendingChange = true;
        return;
    }
    const auto sources = m_sources;
    for (DataSource* s : sources)
        s->NotifyDataChange(nullptr);
}

void DataSet::NotifyRecordChanged(Field* field) {
    if (m_disableCount > 0) {
        m_pendingChange = true;
        return;
    }
    const auto sources = m_sources;
    for (DataSource* s : sources)
        s->NotifyDataChange(field);
}

void DataSet::NotifyStateChanged() {
    const auto sources = m_sources;
    for (DataSource* s : sources)
        s->NotifyStateChange();
}

// ---------------------------------------------------------------- data source

DataSource::DataSource(DataSet* dataSet) {
    SetDataSet(dataSet);
}

DataSource::~DataSource() {
    if (m_dataSet) m_dataSet->m_sources.removeAll(this);
    const auto links = m_links;
    m_links.clear();
    for (DataLink* l : links)
        l->DataSourceDestroyed(this);
}

void DataSource::SetDataSet(DataSet* dataSet) {
    if (m_dataSet == dataSet) return;
    if (m_dataSet) m_dataSet->m_sources.removeAll(this);
    m_dataSet = dataSet;
    if (m_dataSet) m_dataSet->m_sources.append(this);
    NotifyActiveChange();
    NotifyDataChange(nullptr);
}

void DataSource::AddLink(DataLink* link) {
    if (!m_links.contains(link)) m_links.append(link);
}

void DataSource::RemoveLink(DataLink* link) {
    m_links.removeAll(link);
}

void DataSource::NotifyDataChange(Field* field) {
    const auto links = m_links;
    for (DataLink* l : links)
        field ? l->RecordChanged(field) : l->DataSetChanged();
    if (OnDataChange) OnDataChange(*this, field);
}

void DataSource::NotifyStateChange() {
    const auto links = m_links;
    for (DataLink* l : links)
        l->StateChanged();
    if (OnStateChange) OnStateChange(*this);
}

void DataSource::NotifyActiveChange() {
    const auto links = m_links;
    for (DataLink* l : links)
        l->ActiveChanged();
}

void DataSource::NotifyUpdateData() {
    const auto links = m_links;
    for (DataLink* l : links)
        l->UpdateData();
    if (OnUpdateData) OnUpdateData(*this);
}

} // namespace data
