#include "platform/ui/TFrmCriterios.h"

#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ui {

using wire::FieldType;

namespace {

bool EsTexto(FieldType t) {
    return t == FieldType::ftString || t == FieldType::ftFixedChar || t == FieldType::ftMemo;
}

const OperadorQbe kOperadores[] = {OperadorQbe::Igual,    OperadorQbe::Diferente,  OperadorQbe::Mayor,
                                   OperadorQbe::MayorIgual, OperadorQbe::Menor,    OperadorQbe::MenorIgual,
                                   OperadorQbe::Comienza, OperadorQbe::Contiene,   OperadorQbe::EsNulo,
                                   OperadorQbe::NoEsNulo};

const char* Sql(OperadorQbe op) {
    switch (op) {
    case OperadorQbe::Igual: return " = ";
    case OperadorQbe::Diferente: return " <> ";
    case OperadorQbe::Mayor: return " > ";
    case OperadorQbe::MayorIgual: return " >= ";
    case OperadorQbe::Menor: return " < ";
    case OperadorQbe::MenorIgual: return " <= ";
    case OperadorQbe::Comienza:
    case OperadorQbe::Contiene: return " LIKE ";
    case OperadorQbe::EsNulo: return " IS NULL";
    case OperadorQbe::NoEsNulo: return " IS NOT NULL";
    }
    return " = ";
}

// LIKE wildcards typed by the user are matched literally.
QString EscaparLike(const QString& v) {
    QString out;
    for (QChar c : v) {
        if (c == QLatin1Char('!') || c == QLatin1Char('%') || c == QLatin1Char('_')) out += QLatin1Char('!');
        out += c;
    }
    return out;
}

bool Convertir(const QString& texto, FieldType tipo, const QString& formatoFecha, QVariant& out) {
    const QString t = texto.trimmed();
    bool ok = false;
    switch (tipo) {
    case FieldType::ftSmallint:
    case FieldType::ftInteger:
    case FieldType::ftLargeint: {
        const qlonglong v = t.toLongLong(&ok);
        out = v;
        return ok;
    }
    case FieldType::ftFloat: {
        QString n = t;
        n.replace(QLatin1Char(','), QLatin1Char('.'));
        const double v = n.toDouble(&ok);
        out = v;
        return ok;
    }
    case FieldType::ftDateTime: {
        QDateTime dt = QDateTime::fromString(t, formatoFecha);
        if (!dt.isValid()) {
            const QDate d = QDate::fromString(t, formatoFecha);
            if (d.isValid()) dt = d.startOfDay();
        }
        out = dt;
        return dt.isValid();
    }
    case FieldType::ftBoolean: {
        const QString u = t.toUpper();
        if (u == QLatin1String("S") || u == QLatin1String("SI") || u == QLatin1String("TRUE") || u == QLatin1String("1")) {
            out = true;
            return true;
        }
        if (u == QLatin1String("N") || u == QLatin1String("NO") || u == QLatin1String("FALSE") || u == QLatin1String("0")) {
            out = false;
            return true;
        }
        return false;
    }
    default:
        out = texto;
        return true;
    }
}

} // namespace

QString TextoOperador(OperadorQbe op) {
    switch (op) {
    case OperadorQbe::Igual: return QStringLiteral("=");
    case OperadorQbe::Diferente: return QStringLiteral("<>");
    case OperadorQbe::Mayor: return QStringLiteral(">");
    case OperadorQbe::MayorIgual: return QStringLiteral(">=");
    case OperadorQbe::Menor: return QStringLiteral("<");
    case OperadorQbe::MenorIgual: return QStringLiteral("<=");
    case OperadorQbe::Comienza: return QStringLiteral("Comienza con");
    case OperadorQbe::Contiene: return QStringLiteral("Contiene");
    case OperadorQbe::EsNulo: return QStringLiteral("Está vacío");
    case OperadorQbe::NoEsNulo: return QStringLiteral("No está vacío");
    }
    return QString();
}

TFrmCriterios::TFrmCriterios(const QList<Campo>& campos, const QString& formatoFecha, QWidget* parent)
    : QDialog(parent), m_campos(campos) {
    setObjectName(QStringLiteral("MSDBQbe"));
    setWindowTitle(QStringLiteral("Query By Example"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(11);
    setFont(f);

    auto* raiz = new QVBoxLayout(this);
    auto* area = new QScrollArea(this);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::StyledPanel);
    auto* contenido = new QWidget(area);
    auto* grid = new QGridLayout(contenido);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    const char* cabeceras[] = {"Campo", "Operador", "Valor"};
    for (int c = 0; c < 3; ++c) {
        auto* l = new QLabel(QString::fromUtf8(cabeceras[c]), contenido);
        QFont bold = l->font();
        bold.setBold(true);
        l->setFont(bold);
        grid->addWidget(l, 0, c);
    }
    for (int i = 0; i < m_campos.size(); ++i) {
        const Campo& c = m_campos[i];
        auto* etiqueta = new QLabel(c.titulo, contenido);
        etiqueta->setToolTip(c.nombre);
        auto* op = new QComboBox(contenido);
        op->setObjectName(QStringLiteral("Op_") + c.nombre);
        for (OperadorQbe o : kOperadores) {
            if ((o == OperadorQbe::Comienza || o == OperadorQbe::Contiene) && !EsTexto(c.tipo)) continue;
            op->addItem(TextoOperador(o), int(o));
        }
        auto* valor = new QLineEdit(contenido);
        valor->setObjectName(QStringLiteral("Valor_") + c.nombre);
        if (c.tipo == FieldType::ftDateTime) valor->setPlaceholderText(formatoFecha);
        grid->addWidget(etiqueta, i + 1, 0);
        grid->addWidget(op, i + 1, 1);
        grid->addWidget(valor, i + 1, 2);
        m_operadores << op;
        m_valores << valor;
    }
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(int(m_campos.size()) + 1, 1);
    area->setWidget(contenido);
    raiz->addWidget(area, 1);

    auto* nota = new QLabel(QStringLiteral("Las fechas se escriben como %1. Los campos sin valor no se consideran.")
                                .arg(formatoFecha),
                            this);
    nota->setWordWrap(true);
    raiz->addWidget(nota);

    auto* botones = new QHBoxLayout;
    BtnLimpiar = new QPushButton(QStringLiteral("Limpiar"), this);
    BtnAceptar = new QPushButton(QStringLiteral("Aceptar"), this);
    BtnCancelar = new QPushButton(QStringLiteral("Cancelar"), this);
    BtnAceptar->setDefault(true);
    for (QPushButton* b : {BtnLimpiar, BtnAceptar, BtnCancelar}) b->setMinimumSize(92, 27);
    botones->addWidget(BtnLimpiar);
    botones->addStretch(1);
    botones->addWidget(BtnAceptar);
    botones->addWidget(BtnCancelar);
    raiz->addLayout(botones);
    connect(BtnAceptar, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancelar, &QPushButton::clicked, this, &QDialog::reject);
    connect(BtnLimpiar, &QPushButton::clicked, this, &TFrmCriterios::Limpiar);

    resize(480, qBound(220, 130 + int(m_campos.size()) * 28, 460));
}

bool TFrmCriterios::SetCriterio(const QString& campo, OperadorQbe op, const QString& valor) {
    for (int i = 0; i < m_campos.size(); ++i) {
        if (m_campos[i].nombre.compare(campo, Qt::CaseInsensitive) != 0) continue;
        const int k = m_operadores[i]->findData(int(op));
        if (k < 0) return false;
        m_operadores[i]->setCurrentIndex(k);
        m_valores[i]->setText(valor);
        return true;
    }
    return false;
}

QList<CriterioQbe> TFrmCriterios::Criterios() const {
    QList<CriterioQbe> out;
    for (int i = 0; i < m_campos.size(); ++i) {
        const auto op = OperadorQbe(m_operadores[i]->currentData().toInt());
        const QString v = m_valores[i]->text();
        const bool prueba = op == OperadorQbe::EsNulo || op == OperadorQbe::NoEsNulo;
        if (!prueba && v.trimmed().isEmpty()) continue;
        out.append({m_campos[i].nombre, op, prueba ? QString() : v});
    }
    return out;
}

void TFrmCriterios::SetCriterios(const QList<CriterioQbe>& criterios) {
    Limpiar();
    for (const CriterioQbe& c : criterios) SetCriterio(c.campo, c.op, c.valor);
}

void TFrmCriterios::Limpiar() {
    for (int i = 0; i < m_campos.size(); ++i) {
        m_operadores[i]->setCurrentIndex(0);
        m_valores[i]->clear();
    }
}

CondicionQbe TFrmCriterios::Construir(const QList<Campo>& campos, const QStringList& expresiones,
                                      const QList<CriterioQbe>& criterios, bool mayusculas,
                                      const QString& formatoFecha, int primerNumero) {
    CondicionQbe r;
    QStringList partes;
    int n = primerNumero;
    for (const CriterioQbe& c : criterios) {
        int i = -1;
        for (int k = 0; k < campos.size(); ++k)
            if (campos[k].nombre.compare(c.campo, Qt::CaseInsensitive) == 0) i = k;
        if (i < 0 || i >= expresiones.size()) {
            r.error = QStringLiteral("El campo %1 no se puede consultar").arg(c.campo);
            return r;
        }
        const Campo& campo = campos[i];
        QString lhs = expresiones[i];
        if (c.op == OperadorQbe::EsNulo || c.op == OperadorQbe::NoEsNulo) {
            partes << lhs + QLatin1String(Sql(c.op));
            continue;
        }
        const bool texto = EsTexto(campo.tipo);
        const bool like = c.op == OperadorQbe::Comienza || c.op == OperadorQbe::Contiene;
        if (like && !texto) {
            r.error = QStringLiteral("El operador \"%1\" solo se aplica a campos de texto (%2)")
                          .arg(TextoOperador(c.op), campo.titulo);
            return r;
        }
        QVariant valor;
        if (!Convertir(c.valor, campo.tipo, formatoFecha, valor)) {
            r.error = QStringLiteral("El valor \"%1\" no es válido para el campo %2").arg(c.valor.trimmed(), campo.titulo);
            if (campo.tipo == FieldType::ftDateTime) r.error += QStringLiteral(" (formato %1)").arg(formatoFecha);
            return r;
        }
        FieldType tipo = campo.tipo;
        if (texto) {
            QString v = valor.toString();
            if (mayusculas) {
                lhs = QStringLiteral("UPPER(%1)").arg(lhs);
                v = v.toUpper();
            }
            if (c.op == OperadorQbe::Comienza) v = EscaparLike(v) + QLatin1Char('%');
            if (c.op == OperadorQbe::Contiene) v = QLatin1Char('%') + EscaparLike(v) + QLatin1Char('%');
            valor = v;
            tipo = FieldType::ftString;
        }
        QString parte = lhs + QLatin1String(Sql(c.op)) + QStringLiteral(":QBE_%1").arg(n++);
        if (like) parte += QStringLiteral(" ESCAPE '!'");
        partes << parte;
        r.valores << valor;
        r.tipos << tipo;
    }
    r.sql = partes.join(QStringLiteral(" AND "));
    return r;
}

} // namespace ui
