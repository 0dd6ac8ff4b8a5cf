#include "platform/ui/TMSDBQbe.h"

#include "platform/data/ClientDataSet.h"
#include "platform/rt/Application.h"
#include "platform/rt/Dialogs.h"
#include "platform/rt/Errors.h"
#include "platform/rt/Session.h"
#include "platform/ui/TFrmCriterios.h"

#include <QPainter>
#include <QRegularExpression>

namespace ui {

namespace {

const QRegularExpression& Identificador() {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re;
}

// Splits the select list of the statement's first SELECT at its top-level commas; empty when
// the statement does not read as SELECT ... FROM.
QStringList ListaSelect(const QString& s) {
    QStringList items;
    int depth = 0, start = -1;
    QChar quote;
    auto palabra = [&](int i, const char* w) {
        const int n = int(qstrlen(w));
        if (s.mid(i, n).compare(QLatin1String(w), Qt::CaseInsensitive) != 0) return false;
        const bool antes = i == 0 || !(s[i - 1].isLetterOrNumber() || s[i - 1] == QLatin1Char('_'));
        const bool despues =
            i + n >= s.size() || !(s[i + n].isLetterOrNumber() || s[i + n] == QLatin1Char('_'));
        return antes && despues;
    };
    for (int i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            continue;
        }
        if (c == QLatin1Char('(')) ++depth;
        if (c == QLatin1Char(')')) --depth;
        if (depth != 0) continue;
        if (start < 0) {
            if (palabra(i, "SELECT")) start = i + 6;
            continue;
        }
        if (c == QLatin1Char(',')) {
            items << s.mid(start, i - start).trimmed();
            start = i + 1;
        } else if (palabra(i, "FROM")) {
            items << s.mid(start, i - start).trimmed();
            return items;
        }
    }
    return {};
}

// How a result column is named in a condition: the select item that yields it ("a.COD_EMPL"),
// so that a column of a join is not ambiguous; the bare name otherwise.
QString Expresion(const QStringList& lista, const QString& campo) {
    static const QRegularExpression columna(
        QStringLiteral("^(?:[A-Za-z_][A-Za-z0-9_]*\\.)?([A-Za-z_][A-Za-z0-9_]*)$"));
    static const QRegularExpression alias(QStringLiteral("^(.+?)\\s+(?:AS\\s+)?([A-Za-z_][A-Za-z0-9_]*)$"),
                                          QRegularExpression::CaseInsensitiveOption);
    for (const QString& item : lista) {
        const auto m = columna.match(item);
        if (m.hasMatch() && m.captured(1).compare(campo, Qt::CaseInsensitive) == 0) return item;
        const auto a = alias.match(item);
        if (a.hasMatch() && a.captured(2).compare(campo, Qt::CaseInsensitive) == 0)
            return QStringLiteral("(%1)").arg(a.captured(1));
    }
    return campo;
}

QIcon Dibujo() {
    QPixmap pm(18, 18);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0x34, 0x4A, 0x5E);
    // A funnel: the rows narrowed by criteria.
    QPolygonF embudo;
    embudo << QPointF(2, 3) << QPointF(16, 3) << QPointF(10.5, 9.5) << QPointF(10.5, 15.5)
           << QPointF(7.5, 13.5) << QPointF(7.5, 9.5);
    p.setPen(QPen(ink, 1.2));
    p.setBrush(QColor(0x2F, 0x6E, 0xBA));
    p.drawPolygon(embudo);
    return QIcon(pm);
}

} // namespace

TMSDBQbe::TMSDBQbe(QWidget* parent) : QToolButton(parent) {
    setIcon(Dibujo());
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    setToolTip(QStringLiteral("Buscar por criterios"));
    connect(this, &QToolButton::clicked, this, [this] { morvik::Application::Guard([this] { Click(); }); });
}

TMSDBQbe::~TMSDBQbe() = default;

void TMSDBQbe::SetDataset(data::ClientDataSet* dataset) {
    m_dataset = dataset;
    m_base = dataset ? dataset->CommandText() : QString();
    m_condicion.clear();
    m_ultimos.clear();
}

void TMSDBQbe::Inicializar(bool abrir) {
    if (!m_dataset) return;
    m_base = m_dataset->CommandText();
    m_condicion.clear();
    m_ultimos.clear();
    if (abrir) Reabrir(m_base, {}, {});
}

void TMSDBQbe::Mquery(const QString& condicion) {
    if (!m_dataset) return;
    const QString anterior = m_condicion;
    m_condicion = condicion;
    try {
        Reabrir(m_base + condicion, {}, {});
    } catch (...) {
        m_condicion = anterior;
        throw;
    }
}

QString TMSDBQbe::Formato() const {
    if (!FormatoFecha.trimmed().isEmpty()) return FormatoFecha;
    if (!gStDateFormat.trimmed().isEmpty()) return gStDateFormat;
    return QStringLiteral("dd/MM/yyyy");
}

bool TMSDBQbe::Click() {
    if (OnClick) {
        try {
            OnClick(this);
        } catch (const morvik::EAbort&) {
            return false;
        }
    }
    if (!m_dataset) return false;
    // The criteria are offered over the dataset's columns: learn them without reading rows.
    if (m_dataset->FieldCount() == 0)
        Reabrir(m_base + (Tag == 1 ? QStringLiteral(" AND 1=0") : QStringLiteral(" WHERE 1=0")), {}, {});

    QList<TFrmCriterios::Campo> campos;
    QStringList expresiones;
    const QStringList lista = ListaSelect(m_base);
    for (int i = 0; i < m_dataset->FieldCount(); ++i) {
        const data::Field& f = m_dataset->Fields(i);
        if (!f.IsData() || f.DataType() == wire::FieldType::ftBlob) continue;
        if (ExcluirCampos.contains(f.FieldName(), Qt::CaseInsensitive)) continue;
        if (!Identificador().match(f.FieldName()).hasMatch()) continue;
        const QString titulo = f.DisplayLabel().isEmpty() ? f.FieldName() : f.DisplayLabel();
        campos.append({f.FieldName(), titulo, f.DataType()});
        expresiones << Expresion(lista, f.FieldName());
    }

    TFrmCriterios dlg(campos, Formato(), window());
    dlg.SetCriterios(m_ultimos);
    CondicionQbe c;
    for (;;) {
        if (morvik::Dialogs::Instance().ExecModal(QStringLiteral("MSDBQbe"), &dlg) != QDialog::Accepted)
            return false;
        c = TFrmCriterios::Construir(campos, expresiones, dlg.Criterios(), SQLUpperCase, Formato());
        if (c.error.isEmpty()) break;
        // The dialog comes back with what was typed, so nothing is lost.
        morvik::Dialogs::Instance().Message(morvik::Application::Title(), c.error,
                                            morvik::Dialogs::Kind::Warning);
    }
    m_ultimos = dlg.Criterios();
    if (c.sql.isEmpty() && !AbrirSinCriterios) return false;
    // A pending edit is saved (or refused) before the rows are read again, never dropped.
    if (m_dataset->Active()) m_dataset->CheckBrowseMode();
    QString condicion;
    if (!c.sql.isEmpty())
        condicion =
            (Tag == 1 ? QStringLiteral(" AND (") : QStringLiteral(" WHERE (")) + c.sql + QLatin1Char(')');
    const QString anterior = m_condicion;
    m_condicion = condicion;
    try {
        Reabrir(m_base + condicion, c.valores, c.tipos);
    } catch (...) {
        m_condicion = anterior;
        throw;
    }
    return true;
}

void TMSDBQbe::Reabrir(const QString& sentencia, const QVariantList& valores,
                       const QList<wire::FieldType>& tipos) {
    morvik::HourglassCursor reloj;
    data::ClientDataSet& ds = *m_dataset;
    const QString anterior = ds.CommandText();
    const bool estabaAbierto = ds.Active();
    struct Valor {
        QString nombre;
        wire::FieldType tipo;
        QVariant valor;
    };
    QList<Valor> parametros;
    for (int i = 0; i < ds.GetParams().Count(); ++i) {
        const data::Param& p = ds.GetParams()[i];
        parametros.append({p.Name(), p.DataType(), p.Value()});
    }
    ds.Close();
    ds.SetCommandText(sentencia);
    for (int i = 0; i < valores.size(); ++i) {
        data::Param& p = ds.ParamByName(QStringLiteral("QBE_%1").arg(i + 1));
        p.SetDataType(tipos.value(i, wire::FieldType::ftString));
        p.SetValue(valores[i]);
    }
    bool esEmpresa = false;
    const int empresa = Empresa.trimmed().toInt(&esEmpresa);
    if (esEmpresa && empresa != 0) {
        data::Param* p = ds.GetParams().FindParam(QStringLiteral("PSM_COD_EMPR"));
        if (!p) p = &ds.GetParams().CreateParam(wire::FieldType::ftSmallint, QStringLiteral("PSM_COD_EMPR"));
        p->SetDataType(wire::FieldType::ftSmallint);
        p->SetValue(empresa);
    }
    try {
        if (OnSetupParametros) OnSetupParametros();
        ds.Close();
        ds.Open();
    } catch (...) {
        // A refused statement does not stay behind, and the rows shown before come back.
        ds.Close();
        ds.SetCommandText(anterior);
        for (const Valor& v : parametros) {
            if (data::Param* p = ds.GetParams().FindParam(v.nombre)) {
                p->SetDataType(v.tipo);
                p->SetValue(v.valor);
            }
        }
        if (estabaAbierto) {
            try {
                ds.Open();
            } catch (...) {
                ds.Close(); // the error to show is the first one
            }
        }
        throw;
    }
}

} // namespace ui
